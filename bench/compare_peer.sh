#!/bin/sh
# Quillon against the tosser a sysop already runs, on the same machine in the same run, over
# the same messages, in interleaved rounds (median of the rounds):
#   jam     one quillon process posting N text files into a JAM base, and crashmail tossing
#           a packet of the same N messages (built by Quillon's packet class) into JAM
#   msg     the same into a *.MSG area
#   pkt     one quillon process writing N packets (one per text file) into one directory
#   single  one durable post as a whole process (a JAM base of 10 messages), against the floor
#           of a durable write: dd writing the same text with conv=fsync; also the post with
#           QUILLON_UNSAFE_NO_SYNC=1, to show what the syncs cost
#   nosync  the JAM and *.MSG runs again with QUILLON_UNSAFE_NO_SYNC=1: crashmail syncs
#           nothing, so this is the comparison of equal work
#   synced  crashmail's toss followed by a sync of its file system (sync -f), timed as one:
#           the tosser at the safety of Quillon's durable run, whose exit means every
#           message is on stable storage
#   before  with a fifth argument (another build directory), that build's quillon runs the
#           JAM, *.MSG, packet and single cases in the same rounds, for before/after figures
#
# The peer is the native amd64 crashmail, downloaded and unpacked into a temporary directory
# without installing it: the arm64 build that the integration tests run under qemu-user is
# several times slower and would flatter us. (The x86 build's JAM checksum faults do not
# change its speed; nothing it writes is read back here, only counted.)
#
# Usage: bench/compare_peer.sh [build directory] [messages] [rounds] [scratch directory]
#                               [build directory before]
#        (defaults: build, 1000, 5, $TMPDIR; the build directory holds quillon and
#        bench/bench_db_bench). The scratch directory decides the file system measured.
#        CASES="jam msg pkt single" (the default) chooses the cases of each round; the
#        figures of the cases left out print as 0.
set -eu

build=${1:-build}
messages=${2:-1000}
rounds=${3:-5}
scratch=${4:-${TMPDIR:-/tmp}}
before=${5:-}
singles=50
cases=" ${CASES:-jam msg pkt single} "
wants() { case "$cases" in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
quillon="$build/quillon"
packer="$build/bench/bench_db_bench"
for program in "$quillon" "$packer"; do
    if [ ! -x "$program" ]; then
        echo "compare_peer: $program is missing; build first (make)" >&2
        exit 1
    fi
done
quillon=$(cd "$(dirname "$quillon")" && pwd)/quillon
quillon_before=""
if [ -n "$before" ]; then
    [ -x "$before/quillon" ] || { echo "compare_peer: $before/quillon is missing" >&2; exit 1; }
    quillon_before=$(cd "$before" && pwd)/quillon
fi

work=$(mktemp -d "$scratch/quillon-peer.XXXXXX")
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

now_ns() { date +%s%N; }

# An empty JAM base: quillon-base makes it; without that tool, the 1 024-byte base header and
# three empty files written by hand.
new_jam() {
    mkdir -p "$(dirname "$1")"
    "$build/quillon-base" create "J$1" >/dev/null 2>&1 && return 0
    {
        printf 'JAM\000'
        head -c 12 /dev/zero
        printf '\377\377\377\377\001\000\000\000'
        head -c 1000 /dev/zero
    } >"$1.jhr"
    : >"$1.jdt"
    : >"$1.jdx"
    : >"$1.jlr"
}

# A throw-away crashmail site: our node 2:250/20, the sender 2:250/10, the area BENCH in the
# given storage (JAM or MSG).
crashmail_site() {
    site=$1
    storage=$2
    mkdir -p "$site/in" "$site/out" "$site/tmp" "$site/netmail" "$site/bad" "$site/area"
    if [ "$storage" = JAM ]; then path="$site/area/bench"; else path="$site/area"; fi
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
AREA "BENCH" 2:250/20 $storage "$path"
EOF
    cp "$work/bench.pkt" "$site/in/00000001.pkt"
}

fail() {
    echo "compare_peer: $*" >&2
    exit 1
}

# Each case appends "case nanoseconds" to the results file, one line per round.
results="$work/results"
: >"$results"
record() { echo "$1 $2" >>"$results"; }

# quillon_run AREA [PROGRAM [nosync]]
quillon_run() {
    area=$1
    program=${2:-$quillon}
    start=$(now_ns)
    if [ "${3:-}" = nosync ]; then
        QUILLON_UNSAFE_NO_SYNC=1 "$program" "$area" "/R$work/texts/*.txt" /TAll \
            /FQuillon_Bench /SBenchmark /O2:250/10 /D2:250/20 /YE /NBENCH >/dev/null || true
    else
        "$program" "$area" "/R$work/texts/*.txt" /TAll /FQuillon_Bench /SBenchmark \
            /O2:250/10 /D2:250/20 /YE /NBENCH >/dev/null || true
    fi
    echo $(($(now_ns) - start))
}

# peer_run SITE [sync]: the toss, and with sync the sync of its file system after it.
peer_run() {
    site=$1
    start=$(now_ns)
    (cd "$site" && "$crashmail" SETTINGS "$site/crashmail.prefs" TOSS NOSECURITY >/dev/null 2>&1)
    if [ "${2:-}" = sync ]; then sync -f "$site/area"; fi
    echo $(($(now_ns) - start))
}

count_msg() { find "$1" -maxdepth 1 -name '*.msg' | wc -l; }

round=1
while [ "$round" -le "$rounds" ]; do
    r="$work/round-$round"
    mkdir -p "$r"

    if wants jam; then
        new_jam "$r/qjam/bench"
        record quillon_jam "$(quillon_run "/AJ$r/qjam/bench")"
        [ "$(($(wc -c <"$r/qjam/bench.jdx") / 8))" -eq "$messages" ] || fail "quillon JAM count"
        crashmail_site "$r/cjam" JAM
        record crashmail_jam "$(peer_run "$r/cjam")"
        [ "$(($(wc -c <"$r/cjam/area/bench.jdx") / 8))" -eq "$messages" ] ||
            fail "crashmail JAM count"
        new_jam "$r/njam/bench"
        record quillon_jam_nosync "$(quillon_run "/AJ$r/njam/bench" "$quillon" nosync)"
        if [ -n "$quillon_before" ]; then
            new_jam "$r/bjam/bench"
            record before_jam "$(quillon_run "/AJ$r/bjam/bench" "$quillon_before")"
        fi
    fi

    # *.MSG
    if wants msg; then
        mkdir -p "$r/qmsg"
        record quillon_msg "$(quillon_run "/AF$r/qmsg")"
        [ "$(count_msg "$r/qmsg")" -eq "$messages" ] || fail "quillon MSG count"
        crashmail_site "$r/cmsg" MSG
        record crashmail_msg "$(peer_run "$r/cmsg")"
        [ "$(count_msg "$r/cmsg/area")" -ge "$messages" ] || fail "crashmail MSG count"
        crashmail_site "$r/smsg" MSG
        record crashmail_msg_synced "$(peer_run "$r/smsg" sync)"
        [ "$(count_msg "$r/smsg/area")" -ge "$messages" ] || fail "crashmail MSG count"
        mkdir -p "$r/nmsg"
        record quillon_msg_nosync "$(quillon_run "/AF$r/nmsg" "$quillon" nosync)"
        if [ -n "$quillon_before" ]; then
            mkdir -p "$r/bmsg"
            record before_msg "$(quillon_run "/AF$r/bmsg" "$quillon_before")"
        fi
    fi

    # packets
    if wants pkt; then
        mkdir -p "$r/qpkt"
        record quillon_pkt "$(quillon_run "/AP$r/qpkt")"
        packets=$(find "$r/qpkt" -maxdepth 1 -iname '*.pkt' | wc -l)
        [ "$packets" -eq "$messages" ] || fail "quillon wrote $packets of $messages packets"
        if [ -n "$quillon_before" ]; then
            mkdir -p "$r/bpkt"
            record before_pkt "$(quillon_run "/AP$r/bpkt" "$quillon_before")"
        fi
    fi

    # single durable posts against dd conv=fsync, same text, a new file each time
    if wants single; then
        text="$work/texts/t00000.txt"
        mkdir -p "$r/single" "$r/dd"
        new_jam "$r/single/base"
        for k in 1 2 3 4 5 6 7 8 9 10; do
            "$quillon" "/AJ$r/single/base" "/R$text" /TAll /FBench /SSingle /O2:250/10 /YL \
                >/dev/null || true
        done
        modes="durable unsafe"
        [ -n "$quillon_before" ] && modes="durable unsafe before"
        for mode in $modes; do
            start=$(now_ns)
            k=0
            while [ "$k" -lt "$singles" ]; do
                if [ "$mode" = before ]; then
                    "$quillon_before" "/AJ$r/single/base" "/R$text" /TAll /FBench /SSingle \
                        /O2:250/10 /YL >/dev/null || true
                elif [ "$mode" = unsafe ]; then
                    QUILLON_UNSAFE_NO_SYNC=1 "$quillon" "/AJ$r/single/base" "/R$text" /TAll \
                        /FBench /SSingle /O2:250/10 /YL >/dev/null || true
                else
                    "$quillon" "/AJ$r/single/base" "/R$text" /TAll /FBench /SSingle /O2:250/10 \
                        /YL >/dev/null || true
                fi
                k=$((k + 1))
            done
            record "single_$mode" $((($(now_ns) - start) / singles * messages))
        done
        start=$(now_ns)
        k=0
        while [ "$k" -lt "$singles" ]; do
            dd if="$text" of="$r/dd/$k" conv=fsync status=none
            k=$((k + 1))
        done
        record dd_fsync $((($(now_ns) - start) / singles * messages))
    fi

    rm -rf "$r"
    round=$((round + 1))
done

# Medians per case, as microseconds per message (single cases: per process).
median() { grep "^$1 " "$results" | awk '{print $2}' | sort -n | awk '
    { v[NR] = $1 } END { if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f", m / 1000 / n }' n="$messages"; }
qj=$(median quillon_jam); cj=$(median crashmail_jam)
qm=$(median quillon_msg); cm=$(median crashmail_msg); cms=$(median crashmail_msg_synced)
qp=$(median quillon_pkt)
sd=$(median single_durable); su=$(median single_unsafe); dd=$(median dd_fsync)
echo "median of $rounds interleaved rounds, $messages messages, scratch $(df -T "$scratch" | awk 'NR == 2 {print $2}')"
echo "case                                        us per message   ratio"
wants jam && awk -v a="$qj" -v b="$cj" 'BEGIN { printf "quillon JAM wildcard run                    %10.1f   %.2f x crashmail\n", a, (b > 0 ? a / b : 0) }'
wants jam && awk -v b="$cj" 'BEGIN { printf "crashmail JAM toss                          %10.1f\n", b }'
wants msg && awk -v a="$qm" -v b="$cm" 'BEGIN { printf "quillon *.MSG wildcard run                  %10.1f   %.2f x crashmail\n", a, (b > 0 ? a / b : 0) }'
wants msg && awk -v a="$qm" -v b="$cms" 'BEGIN { printf "                                                         %.2f x crashmail + sync\n", (b > 0 ? a / b : 0) }'
wants msg && awk -v b="$cm" 'BEGIN { printf "crashmail *.MSG toss                        %10.1f\n", b }'
wants msg && awk -v b="$cms" 'BEGIN { printf "crashmail *.MSG toss + sync -f              %10.1f\n", b }'
wants pkt && awk -v a="$qp" 'BEGIN { printf "quillon packets, one per text               %10.1f\n", a }'
echo "case (one process each)                     us per process   ratio"
wants single && awk -v a="$sd" -v b="$dd" 'BEGIN { printf "quillon single durable post (JAM)           %10.1f   %.2f x dd\n", a, (b > 0 ? a / b : 0) }'
wants single && awk -v a="$su" -v b="$dd" 'BEGIN { printf "quillon single post, QUILLON_UNSAFE_NO_SYNC %10.1f   %.2f x dd\n", a, (b > 0 ? a / b : 0) }'
wants single && awk -v b="$dd" 'BEGIN { printf "dd conv=fsync of the same text              %10.1f\n", b }'
qjn=$(median quillon_jam_nosync); qmn=$(median quillon_msg_nosync)
echo "case, QUILLON_UNSAFE_NO_SYNC=1 (crashmail syncs nothing)"
wants jam && awk -v a="$qjn" -v b="$cj" 'BEGIN { printf "quillon JAM wildcard run, no syncs          %10.1f   %.2f x crashmail\n", a, (b > 0 ? a / b : 0) }'
wants msg && awk -v a="$qmn" -v b="$cm" 'BEGIN { printf "quillon *.MSG wildcard run, no syncs        %10.1f   %.2f x crashmail\n", a, (b > 0 ? a / b : 0) }'
if [ -n "$quillon_before" ]; then
    bj=$(median before_jam); bm=$(median before_msg); bp=$(median before_pkt)
    bs=$(median single_before)
    echo "case, the build before ($before), same rounds"
    wants jam && awk -v a="$bj" -v b="$qj" 'BEGIN { printf "before: JAM wildcard run                    %10.1f   now %.2f x this\n", a, (a > 0 ? b / a : 0) }'
    wants msg && awk -v a="$bm" -v b="$qm" 'BEGIN { printf "before: *.MSG wildcard run                  %10.1f   now %.2f x this\n", a, (a > 0 ? b / a : 0) }'
    wants pkt && awk -v a="$bp" -v b="$qp" 'BEGIN { printf "before: packets, one per text               %10.1f   now %.2f x this\n", a, (a > 0 ? b / a : 0) }'
    wants single && awk -v a="$bs" -v b="$sd" 'BEGIN { printf "before: single durable post (JAM)           %10.1f   now %.2f x this\n", a, (a > 0 ? b / a : 0) }'
fi
exit 0
