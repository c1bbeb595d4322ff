#!/bin/sh
# Quillon's JAM posting against a peer doing the same work on the same machine in the same
# run: one quillon process posting 1 000 text files into a JAM base, and crashmail tossing a
# packet of the same 1 000 messages (built by Quillon's packet class) into a JAM area.
# Prints both times and the ratio.
#
# The peer is the native amd64 crashmail, downloaded and unpacked into a temporary directory
# without installing it: the arm64 build that the integration tests run under qemu-user is
# several times slower and would flatter us. (The x86 build's JAM checksum faults do not
# change its speed; nothing it writes is read back here.)
#
# Usage: bench/compare_peer.sh [build directory] [messages] [runs]
#        (defaults: build, 1000, 3; the build directory holds quillon and bench/bench_db_bench)
set -eu

build=${1:-build}
messages=${2:-1000}
runs=${3:-3}
quillon="$build/quillon"
packer="$build/bench/bench_db_bench"
for program in "$quillon" "$packer"; do
    if [ ! -x "$program" ]; then
        echo "compare_peer: $program is missing; build first (make)" >&2
        exit 1
    fi
done
quillon=$(cd "$(dirname "$quillon")" && pwd)/quillon

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-peer.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The peer, unpacked but not installed.
crashmail=""
if command -v apt-get >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1; then
    if (cd "$work" && apt-get download crashmail:amd64 >/dev/null 2>&1); then
        dpkg-deb -x "$work"/crashmail_*_amd64.deb "$work/peer"
        crashmail="$work/peer/usr/bin/crashmail"
    fi
fi
if [ -z "$crashmail" ] || ! "$crashmail" VERSION >/dev/null 2>&1; then
    echo "compare_peer: skipped: the native amd64 crashmail could not be downloaded or run" \
        "(apt-get download crashmail:amd64 needs the Debian archive)"
    exit 0
fi

# The same messages for both: three lines each.
mkdir "$work/texts"
i=0
while [ "$i" -lt "$messages" ]; do
    name=$(printf 't%05d.txt' "$i")
    printf 'Line 1 of automatic message %d.\r\nLine 2: the nightly statistics.\r\nLine 3: end.\r\n' \
        "$i" >"$work/texts/$name"
    i=$((i + 1))
done
"$packer" --write-packet="$work/bench.pkt" --texts="$work/texts" --dir="$work" >/dev/null

# An empty JAM base: the 1 024-byte base header and three empty files.
empty_jam() {
    mkdir -p "$1"
    {
        printf 'JAM\000'
        head -c 12 /dev/zero
        printf '\377\377\377\377\001\000\000\000'
        head -c 1000 /dev/zero
    } >"$1/bench.jhr"
    : >"$1/bench.jdt"
    : >"$1/bench.jdx"
    : >"$1/bench.jlr"
}

now_ns() { date +%s%N; }

# A throw-away crashmail site: our node 2:250/20, the sender 2:250/10, the area BENCH in JAM.
crashmail_site() {
    site=$1
    mkdir -p "$site/in" "$site/out" "$site/tmp" "$site/netmail" "$site/bad" "$site/jam"
    cat >"$site/crashmail.prefs" <<EOF
SYSOP "Bench"
LOGFILE "$site/crashmail.log"
LOGLEVEL 1
DUPEFILE "$site/dupes" 20000
DUPEMODE BAD
INBOUND "$site/in"
OUTBOUND "$site/out"
TEMPDIR "$site/tmp"
CREATEPKTDIR "$site/tmp"
PACKETDIR "$site/out"
STATSFILE "$site/stats"
NOROUTE
IMPORTSEENBY
AKA 2:250/20
DOMAIN "FidoNet"
NODE 2:250/10 "" "" AUTOADD
NETMAIL "NETMAIL" 2:250/20 MSG "$site/netmail"
AREA "BAD" 2:250/20 MSG "$site/bad"
AREA "BENCH" 2:250/20 JAM "$site/jam/bench"
EOF
    cp "$work/bench.pkt" "$site/in/00000001.pkt"
}

quillon_total=0
peer_total=0
run=1
while [ "$run" -le "$runs" ]; do
    base="$work/quillon-$run"
    empty_jam "$base"
    start=$(now_ns)
    "$quillon" "/AJ$base/bench" "/R$work/texts/*.txt" /TAll /FQuillon_Bench /SBenchmark \
        /O2:250/10 /D2:250/20 /YE >/dev/null
    quillon_total=$((quillon_total + $(now_ns) - start))
    stored=$(($(wc -c <"$base/bench.jdx") / 8))

    site="$work/crashmail-$run"
    crashmail_site "$site"
    start=$(now_ns)
    (cd "$site" && "$crashmail" SETTINGS "$site/crashmail.prefs" TOSS NOSECURITY >/dev/null 2>&1)
    peer_total=$((peer_total + $(now_ns) - start))
    tossed=0
    [ -f "$site/jam/bench.jdx" ] && tossed=$(($(wc -c <"$site/jam/bench.jdx") / 8))
    if [ "$stored" -ne "$messages" ] || [ "$tossed" -ne "$messages" ]; then
        echo "compare_peer: run $run stored $stored (quillon) and $tossed (crashmail) of" \
            "$messages messages" >&2
        exit 1
    fi
    rm -rf "$base" "$site"
    run=$((run + 1))
done

awk -v q="$quillon_total" -v p="$peer_total" -v n="$messages" -v r="$runs" 'BEGIN {
    qm = q / r / n / 1000; pm = p / r / n / 1000
    printf "quillon   JAM post of %d messages (one process): %8.1f us per message\n", n, qm
    printf "crashmail JAM toss of the same %d messages:     %8.1f us per message\n", n, pm
    printf "ratio (crashmail time / quillon time, > 1: quillon faster): %.2f\n", pm / qm
}'
