#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan into their own
# build directory and runs each for a number of seconds, starting from the seed corpus the
# targets build themselves (and from what earlier runs added to it).
#
#   tests/fuzz/run_libfuzzer.sh [SECONDS [TARGET...]]
#
# SECONDS per target (default 60). TARGET: the name of a fuzz_<target>.cc beside this script
# (address, text_reader, config_file, remote_access, gecho, jam, ...; default all). FUZZ_BUILD names the build directory
# (default build-libfuzzer below the source root), JOBS the build's parallelism (default 4).
# A failing input is saved as <build>/artifacts/<run>/<target>-crash-... (or -timeout-,
# -leak-, -oom-); replay it with <build>/tests/fuzz/fuzz_<target> FILE (or libfuzz_<target>).
# New inputs that reach new code accumulate in <build>/corpus/<target> across runs.
# Exit status: 0 when no target found anything, 1 otherwise, 2 when clang cannot build.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD:-$root/build-libfuzzer}
jobs=${JOBS:-4}
seconds=${1:-60}
[ $# -gt 0 ] && shift
all_targets=$(cd "$root/tests/fuzz" && ls fuzz_*.cc | sed 's/^fuzz_//; s/\.cc$//' | grep -vx files)
targets=${*:-$all_targets}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "run_libfuzzer.sh: clang++ is not installed; the bounded driver (ctest -L fuzz) runs" \
        "the same targets with g++" >&2
    exit 2
fi

# -fsanitize=fuzzer-no-link puts libFuzzer's coverage into the library as well; only the
# libfuzz_* programs link libFuzzer's main.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLON_SANITIZE=ON -DQUILLON_BUILD_FUZZ=ON -DQUILLON_FUZZ_LIBFUZZER=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null || exit 2
cmake --build "$build" -j "$jobs" --target fuzz_programs || exit 2

artifacts="$build/artifacts/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$artifacts"
failed=""
for target in $targets; do
    corpus="$build/corpus/$target"
    seeds="$build/seeds/$target"
    mkdir -p "$corpus"
    "$build/tests/fuzz/fuzz_$target" --write-seeds "$seeds" >/dev/null 2>&1 || true
    echo "== $target: $seconds s"
    # -timeout: an input that takes more than 5 s is a hang. -close_fd_mask=1: the console
    # lines of the code under test go nowhere. The scratch directories stay in memory.
    "$build/tests/fuzz/libfuzz_$target" "$corpus" "$seeds" -max_total_time="$seconds" \
        -timeout=5 -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" 2>&1 | tail -n 40
    if ls "$artifacts/$target-"* >/dev/null 2>&1; then failed="$failed $target"; fi
done

if [ -n "$failed" ]; then
    echo "run_libfuzzer.sh: failing inputs for:$failed (see $artifacts)" >&2
    exit 1
fi
echo "run_libfuzzer.sh: no crash, hang or sanitizer report"
