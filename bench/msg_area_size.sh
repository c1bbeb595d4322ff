#!/bin/sh
# One *.MSG post as a process of its own, into an area of 10 messages and into one of
# 10 000, in interleaved rounds: wall time and CPU time (user + system) per process, and the
# ratio of the large area to the small one. Each post adds a message; the areas are made
# afresh for every round so that they keep their sizes within a few posts.
#
# Usage: bench/msg_area_size.sh [build directory] [posts per round] [rounds] [scratch]
#        [build directory before]   (defaults: build, 50, 5, $TMPDIR)
# With a fifth argument that build's quillon posts too, in the same rounds.
set -eu

build=${1:-build}
posts=${2:-50}
rounds=${3:-5}
scratch=${4:-${TMPDIR:-/tmp}}
before=${5:-}
quillon=$(cd "$build" && pwd)/quillon
[ -x "$quillon" ] || { echo "msg_area_size: $quillon is missing; build first" >&2; exit 1; }
programs="now:$quillon"
if [ -n "$before" ]; then
    programs="$programs before:$(cd "$before" && pwd)/quillon"
fi

work=$(mktemp -d "$scratch/quillon-area.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
printf 'Line 1.\r\nLine 2.\r\n' >"$work/text"

# An area of n messages: 190-byte headers and a line of text, numbered 1..n.
make_area() {
    mkdir -p "$1"
    (cd "$1" && i=1 && while [ "$i" -le "$2" ]; do
        head -c 190 /dev/zero >"$i.msg"
        i=$((i + 1))
    done)
}

# User + system time of the shell's finished children so far, in milliseconds. `times` must
# run in this shell itself (a command substitution's subshell has no children of its own), so
# note_cpu writes it to a file that cpu_ms reads.
note_cpu() { times >"$work/times"; }
cpu_ms() {
    awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
        printf "%d", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 }' "$work/times"
}

results="$work/results"
: >"$results"
round=1
while [ "$round" -le "$rounds" ]; do
    for size in 10 10000; do
        for entry in $programs; do
            label=${entry%%:*}
            program=${entry#*:}
            area="$work/area-$size-$label"
            rm -rf "$area"
            make_area "$area" "$size"
            # Warm the directory into the page cache as a post would find it in use.
            ls "$area" >/dev/null
            note_cpu
            cpu0=$(cpu_ms)
            start=$(date +%s%N)
            k=0
            while [ "$k" -lt "$posts" ]; do
                QUILLON_UNSAFE_NO_SYNC=${NO_SYNC:-0} "$program" "/AF$area" "/R$work/text" \
                    /TAll /FBench /SArea /YL >/dev/null || true
                k=$((k + 1))
            done
            wall=$((($(date +%s%N) - start) / posts / 1000))
            note_cpu
            cpu=$((($(cpu_ms) - cpu0) * 1000 / posts))
            echo "$label $size $wall $cpu" >>"$results"
        done
    done
    round=$((round + 1))
done

median() { awk -v l="$1" -v s="$2" -v f="$3" '$1 == l && $2 == s { print $f }' "$results" |
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
    else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median of $rounds rounds of $posts posts, µs per process (QUILLON_UNSAFE_NO_SYNC=${NO_SYNC:-0})"
echo "build   area     wall    cpu"
for entry in $programs; do
    label=${entry%%:*}
    for size in 10 10000; do
        printf '%-7s %6d %8s %6s\n' "$label" "$size" "$(median "$label" $size 3)" \
            "$(median "$label" $size 4)"
    done
    awk -v a="$(median "$label" 10000 3)" -v b="$(median "$label" 10 3)" \
        -v c="$(median "$label" 10000 4)" -v d="$(median "$label" 10 4)" -v l="$label" \
        'BEGIN { printf "%-7s 10 000 / 10: wall %.2f x, cpu %.2f x\n", l, a / b, c / d }'
done
