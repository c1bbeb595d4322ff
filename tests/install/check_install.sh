#!/bin/sh
# Installs the build into a temporary prefix and checks what a user gets: only the public
# headers, each compiling on its own under pedantic warnings; the shared library with its
# soname beside the static one; the CMake package and quillon.pc. Then builds the examples
# list_area and post_message from the source tree against the installed package, with CMake
# (shared and static) and with pkg-config, posts with them and with the installed quillon into
# a JAM base it makes, and lists the base with every build.
set -e
build=$1
source=$2
flags=$3  # the sanitizer flags of the build, which a program linking the library needs too
cxx=${4:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The headers: exactly library/include/quillon, nothing of the engine.
installed=$(cd "$prefix/include" && find . -type f | sort)
public=$(cd "$source/library/include" && find . -type f -name '*.h' | sort)
[ "$installed" = "$public" ] || fail "installed headers differ from the public ones:
$installed"

# The libraries: libquillon.so -> libquillon.so.MAJOR -> libquillon.so.VERSION, and the archive.
pc=$(find "$prefix" -name quillon.pc)
[ -n "$pc" ] || fail "quillon.pc not installed"
export PKG_CONFIG_PATH="$(dirname "$pc")"
version=$(pkg-config --modversion quillon)
libdir=$(pkg-config --variable=libdir quillon)
major=${version%%.*}
[ -f "$libdir/libquillon.a" ] || fail "libquillon.a not in $libdir"
[ "$(readlink "$libdir/libquillon.so")" = "libquillon.so.$major" ] || fail "libquillon.so link"
real=$(readlink "$libdir/libquillon.so.$major")
case $real in libquillon.so.$version.*) ;; *) fail "libquillon.so.$major -> '$real'" ;; esac
soname=$(readelf -d "$libdir/$real" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libquillon.so.$major" ] || fail "soname '$soname'"
# The tests' hooks into the engine stay inside the shared library.
hooks=$(nm -D --defined-only -C "$libdir/$real" | grep -E 'syscalls|restoreSyscalls|ScanCount|StatCount' || true)
[ -z "$hooks" ] || fail "libquillon.so exports test hooks: $hooks"

# Every installed header compiles alone (and twice) with only the package's include path.
cflags=$(pkg-config --cflags quillon)
for header in "$prefix"/include/quillon/*.h; do
    name=$(basename "$header")
    printf '#include <quillon/%s>\n#include <quillon/%s>\n' "$name" "$name" |
        $cxx -std=c++20 -Wall -Wextra -Wpedantic -Werror $cflags -fsyntax-only -x c++ - ||
        fail "installed <quillon/$name> does not compile on its own"
done

# The examples through the CMake package: four programs (shared and static).
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DQUILLON_EXAMPLES="$source/examples" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
readelf -d "$work/consumer/list_area_shared" | grep -q "libquillon.so.$major" ||
    fail "list_area_shared does not use libquillon.so.$major"
! readelf -d "$work/consumer/list_area_static" | grep -q libquillon ||
    fail "list_area_static depends on the shared library"

# The examples through pkg-config: on the shared library, and post_message linked statically.
libs=$(pkg-config --libs quillon)
mkdir "$work/pc"
for example in list_area post_message; do
    $cxx -std=c++20 -Wall -Wextra -Wpedantic -Werror $flags $cflags \
        -o "$work/pc/$example" "$source/examples/$example.cc" $libs -Wl,-rpath,"$libdir"
done
$cxx -std=c++20 $flags $cflags -o "$work/pc/post_message_static" "$source/examples/post_message.cc" \
    -Wl,-Bstatic $(pkg-config --static --libs quillon) -Wl,-Bdynamic
! readelf -d "$work/pc/post_message_static" | grep -q libquillon ||
    fail "post_message_static (pkg-config) depends on the shared library"

# A JAM base made by the first post; one post from every build of post_message and one from
# the installed quillon.
mkdir "$work/jam"
area="J$work/jam/echo"
for poster in consumer/post_message_shared consumer/post_message_static pc/post_message \
        pc/post_message_static; do
    "$work/$poster" "$area" "Joe Sysop" "All" "from $poster" "Hello from $poster." >/dev/null ||
        fail "$poster could not post"
done
printf 'Hello from quillon.\r\n' > "$work/hello.txt"
"$prefix/bin/quillon" "/A$area" "/R$work/hello.txt" "/Sfrom quillon" >/dev/null
expected="1 Joe Sysop -> All: from consumer/post_message_shared | Hello from consumer/post_message_shared.
2 Joe Sysop -> All: from consumer/post_message_static | Hello from consumer/post_message_static.
3 Joe Sysop -> All: from pc/post_message | Hello from pc/post_message.
4 Joe Sysop -> All: from pc/post_message_static | Hello from pc/post_message_static."
for lister in consumer/list_area_shared consumer/list_area_static pc/list_area; do
    listing=$("$work/$lister" "$area") || fail "$lister could not list $area"
    [ "$(echo "$listing" | head -4)" = "$expected" ] || fail "$lister listed:
$listing"
    echo "$listing" | sed -n 5p | grep -q "^5 .*: from quillon | Hello from quillon\.$" ||
        fail "$lister does not show quillon's post:
$listing"
done

# The manual pages are installed and render without a formatter warning.
for page in quillon quillon-base; do
    file="$prefix/share/man/man1/$page.1"
    [ -f "$file" ] || { echo "manual page $page.1 not installed"; exit 1; }
    if command -v man >/dev/null 2>&1; then
        warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
        [ -z "$warnings" ] || { echo "man -l $page.1: $warnings"; exit 1; }
        MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "EXIT STATUS" ||
            { echo "man -l $page.1 shows no EXIT STATUS section"; exit 1; }
    fi
done
"$prefix/bin/quillon-base" --version >/dev/null
echo "installed library, headers, package files and programs work"
