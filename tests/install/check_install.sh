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
# The manual pages are installed and render without a formatter warning.
for page in quillon quillon-base; do
    file="$work/prefix/share/man/man1/$page.1"
    [ -f "$file" ] || { echo "manual page $page.1 not installed"; exit 1; }
    if command -v man >/dev/null 2>&1; then
        warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
        [ -z "$warnings" ] || { echo "man -l $page.1: $warnings"; exit 1; }
        MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "EXIT STATUS" ||
            { echo "man -l $page.1 shows no EXIT STATUS section"; exit 1; }
    fi
done
"$work/prefix/bin/quillon-base" --version >/dev/null
echo "installed library and program work"
