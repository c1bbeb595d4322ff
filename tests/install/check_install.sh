#!/bin/sh
# Installs the build into a temporary prefix, builds a program against the installed package
# config, posts a message with the installed quillon and counts it with that program.
set -e
build=$1
source=$2
flags=$3  # the sanitizer flags of the build, which a program linking the library needs too
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/tests/install/consumer" -B "$work/consumer" \
    -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
mkdir "$work/area"
printf 'Hello\r\n' > "$work/hello.txt"
"$work/prefix/bin/quillon" "/AF$work/area" "/R$work/hello.txt" >/dev/null
count=$("$work/consumer/consumer" "F$work/area")
[ "$count" = 1 ] || { echo "expected 1 message, found '$count'"; exit 1; }
echo "installed library and program work"
