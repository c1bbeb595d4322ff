#!/bin/sh
# One quillon process posting N three-line text files (/R<dir>/*.txt, durable) into a fresh
# base of each format named, in interleaved rounds; prints "format µs-a-message" per run and
# the median of the rounds at the end. JAM is always measured first in each round, as the
# yardstick.
#   Usage: bench/wildcard_run.sh [build directory] [messages] [rounds] [scratch directory]
#                                [format letters]  (defaults: build 1000 5 $TMPDIR H)
# Each letter of the fifth argument (H Hudson, S Squish) needs its area form in the case below.
set -eu

build=$(cd "${1:-build}" && pwd)
messages=${2:-1000}
rounds=${3:-5}
scratch=${4:-${TMPDIR:-/tmp}}
formats=${5:-H}
work=$(mktemp -d "$scratch/quillon-run.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

mkdir "$work/texts"
i=0
while [ "$i" -lt "$messages" ]; do
    printf 'Line 1 of automatic message %d.\r\nLine 2: the nightly statistics.\r\nLine 3: end.\r\n' \
        "$i" >"$work/texts/$(printf 't%05d.txt' "$i")"
    i=$((i + 1))
done

now_ns() { date +%s%N; }
run() {
    start=$(now_ns)
    "$build/quillon" "$1" "/R$work/texts/*.txt" /TAll /FQuillon_Bench /SBenchmark \
        /O2:250/10 /D2:250/20 /YE /NBENCH >/dev/null || true
    echo $((($(now_ns) - start) / messages / 1000))
}

results="$work/results"
: >"$results"
round=1
while [ "$round" -le "$rounds" ]; do
    r="$work/round-$round"
    mkdir -p "$r"
    "$build/quillon-base" create "J$r/jam" >/dev/null
    echo "JAM $(run "/AJ$r/jam")" | tee -a "$results"
    for f in $(echo "$formats" | sed 's/./& /g'); do
        case $f in
            H) mkdir -p "$r/h" && area="/AH001$r/h/" ;;
            S) "$build/quillon-base" create "S$r/squish" >/dev/null && area="/AS$r/squish" ;;
            *) echo "wildcard_run: unknown format $f" >&2 && exit 1 ;;
        esac
        echo "$f $(run "$area")" | tee -a "$results"
    done
    round=$((round + 1))
done
echo "median of $rounds rounds, µs a message:"
for name in JAM $(echo "$formats" | sed 's/./& /g'); do
    printf '%s %s\n' "$name" "$(awk -v n="$name" '$1 == n { print $2 }' "$results" | sort -n |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
done
