#!/bin/sh
# Makes the Debian package of the build with CPack and checks what a sysop gets: the control
# fields (Depends naming the package of every library the programs and libquillon need), the
# files (the manual pages and changelog.Debian compressed as Debian's tools do), the shlibs
# entry and the ldconfig trigger, and lintian's verdict where lintian is installed; then
# installs it with dpkg into a temporary root with a dpkg database of its own (the machine's
# own /usr and database are never touched), runs the installed quillon, a program linked
# with the installed libquillon.so.1 and programs built on the installed CMake package,
# removes and purges the package and checks that none of its files is left. The trigger goes
# to a stand-in package in that root that records it, as libc-bin runs ldconfig for it.
# Skips (exit 77) where dpkg or CPack's helpers are missing. CPack installs the build as it
# is: run it after the build, as ctest is.
set -e
build=$1
source=$2
flags=$3  # the sanitizer flags of the build, which a program linking the library needs too
cxx=${4:-c++}
cpack=${5:-cpack}
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "$*"; exit 1; }
for tool in dpkg dpkg-deb dpkg-query dpkg-shlibdeps dpkg-parsechangelog file readelf pkg-config; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (make deb needs dpkg-dev and file)"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME="$work/state"  # the installed quillon's MSGID serial file

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
set -- "$work"/out/*.deb
[ $# = 1 ] && [ -f "$1" ] || fail "cpack made no single package: $*"
deb=$1
arch=$(dpkg --print-architecture)
field() { dpkg-deb -f "$deb" "$1"; }

# The control fields.
[ "$(field Package)" = quillon ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
version=$(field Version)
case $version in *-1) ;; *) fail "Version: $version" ;; esac
[ "$(basename "$deb")" = "quillon_${version}_$arch.deb" ] || fail "file name $(basename "$deb")"
depends=$(field Depends)
depends_on() { echo ", $depends," | grep -q ", $1[ ,]"; }
depends_on libc6 || fail "Depends does not name libc6: $depends"

# The files: every one root's, the programs in /usr/bin, the library and its links, the
# manual pages, the copyright file and the changelog; directories and programs 755, every
# other file 644.
others=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[ -z "$others" ] || fail "files not owned by root: $others"
modes=$(dpkg-deb -c "$deb" | awk '
    $1 ~ /^d/ && $1 != "drwxr-xr-x" { print }
    $1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { print }
    $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { print }')
[ -z "$modes" ] || fail "files with unusual permissions: $modes"
mkdir "$work/x"
dpkg-deb -x "$deb" "$work/x"
for file in usr/bin/quillon usr/bin/quillon-base usr/bin/quillon-dump \
        usr/share/doc/quillon/copyright usr/share/doc/quillon/changelog.Debian.gz \
        usr/include/quillon/quillon.h; do
    [ -f "$work/x/$file" ] || fail "/$file is not in the package"
done
# The manual pages as gzip -9n writes them: no file name or time stamp in the header (the
# same page gives the same bytes on every build), the page itself unchanged; nothing else
# in the manual's directories.
pages=$(cd "$work/x/usr/share/man" && find . ! -type d | sort)
[ "$pages" = "./man1/quillon-base.1.gz
./man1/quillon-dump.1.gz
./man1/quillon.1.gz" ] || fail "the manual pages in the package: $pages"
plain_gzip() { [ "$(od -An -tx1 -N8 "$1" | tr -d ' ')" = 1f8b080000000000 ]; }
for page in quillon quillon-base quillon-dump; do
    file=$work/x/usr/share/man/man1/$page.1.gz
    plain_gzip "$file" || fail "$page.1.gz has a name or time stamp: $(od -An -tx1 -N8 "$file")"
    gzip -dc "$file" | cmp -s - "$source/docs/man/$page.1" || fail "$page.1.gz is not docs/man/$page.1"
done
# changelog.Debian: one entry, for this version, compressed the same way.
changelog=$work/x/usr/share/doc/quillon/changelog.Debian.gz
plain_gzip "$changelog" || fail "changelog.Debian.gz has a name or time stamp"
gzip -dc "$changelog" > "$work/changelog"
# (dpkg-parsechangelog warns about the trailer of a Maintainer without a mail address.)
parsed=$(dpkg-parsechangelog -l "$work/changelog" -S Source 2>/dev/null)
parsed="$parsed $(dpkg-parsechangelog -l "$work/changelog" --all -S Version 2>/dev/null)"
[ "$parsed" = "quillon $version" ] || fail "changelog.Debian: $(cat "$work/changelog")"
pc=$(cd "$work/x" && find usr/lib -name quillon.pc)
[ -n "$pc" ] || fail "quillon.pc is not in the package"
libdir=${pc%/pkgconfig/quillon.pc}
pkgversion=$(PKG_CONFIG_PATH="$work/x/$libdir/pkgconfig" pkg-config --modversion quillon)
[ "$version" = "$pkgversion-1" ] || fail "Version $version for quillon.pc version $pkgversion"
major=${pkgversion%%.*}
[ "$(readlink "$work/x/$libdir/libquillon.so.$major")" = "libquillon.so.$pkgversion.0" ] ||
    fail "libquillon.so.$major -> $(readlink "$work/x/$libdir/libquillon.so.$major")"
[ -f "$work/x/$libdir/cmake/Quillon/QuillonConfig.cmake" ] || fail "the CMake package is missing"
dpkg-deb -e "$deb" "$work/control"
grep -qx "libquillon $major quillon (>= $version)" "$work/control/shlibs" ||
    fail "shlibs: $(cat "$work/control/shlibs")"
# The loader's cache is brought up to date by the ldconfig trigger, not by maintainer scripts.
[ "$(cat "$work/control/triggers")" = "activate-noawait ldconfig" ] ||
    fail "triggers: $(cat "$work/control/triggers" 2>&1)"
scripts=$(cd "$work/control" && ls | grep -v -x -e control -e md5sums -e shlibs -e triggers || true)
[ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"

# lintian, where installed, finds no error and no warning but those that come of the build
# packed: without a mail address in Maintainer (the default) the Maintainer field and the
# changelog's trailer are malformed; a build configured for another prefix than /usr has its
# library and quillon.pc in /usr/lib, not in the multiarch directory. The sanitizer build's
# package differs only in its programs and libraries, and lintian takes half a minute over
# them: lintian checks the plain build's package only.
if [ -n "$flags" ]; then
    echo "lintian checks the plain build's package, not this sanitizer build's"
elif command -v lintian >/dev/null 2>&1; then
    suppress=""
    case $(field Maintainer) in *"<"*@*">") ;; *)
        suppress="malformed-contact,syntax-error-in-debian-changelog" ;;
    esac
    [ "$libdir" != usr/lib ] ||
        suppress="${suppress:+$suppress,}pkg-config-unavailable-for-cross-compilation"
    lintian --fail-on error,warning ${suppress:+--suppress-tags "$suppress"} "$deb" \
        >"$work/lintian.log" 2>&1 ||
        fail "lintian: $(cat "$work/lintian.log")"
else
    echo "lintian is not installed: the package goes unchecked by it"
fi

# Every library an installed program or libquillon needs belongs to a package Depends names.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || $cxx -print-multiarch)
needed=$(find "$work/x" -type f \( -perm -u+x -o -name '*.so.*' \) -exec readelf -d {} \; \
    2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
for soname in $needed; do
    case $soname in libquillon.so.*) continue ;; esac
    owner=$(dpkg-query -S "*/$multiarch/$soname" 2>/dev/null | sed -n '1s/[:,].*//p')
    [ -n "$owner" ] || fail "no installed package has $soname"
    depends_on "$owner" || fail "$soname is $owner's, which Depends does not name: $depends"
done

# A root of its own: a dpkg database holding what this machine has installed of the packages
# quillon depends on, so that dpkg checks Depends against them.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
: > "$admin/status"
for package in $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g'); do
    for name in "$package:$arch" "$package"; do
        if dpkg-query -s "$name" >"$work/stanza" 2>/dev/null; then
            cat "$work/stanza" >> "$admin/status"
            echo >> "$admin/status"
            : > "$admin/info/$name.list"
            break
        fi
    done
done
dpkg_root() {
    dpkg --root="$root" --log="$work/dpkg.log" --force-not-root --force-script-chrootless \
        "$@" >"$work/dpkg.out" 2>&1 || fail "dpkg $*: $(cat "$work/dpkg.out")"
}
status() { dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' quillon 2>/dev/null || true; }
# A stand-in for libc-bin, which runs ldconfig when the trigger is processed: its postinst
# (run outside the root, --force-script-chrootless) records every time.
: > "$work/ldconfig.calls"
mkdir -p "$work/watch/DEBIAN"
printf '%s\n' "Package: quillon-test-ldconfig" "Version: 1" "Architecture: all" \
    "Maintainer: The Quillon developers" "Description: records the ldconfig trigger" \
    > "$work/watch/DEBIAN/control"
echo "interest-noawait ldconfig" > "$work/watch/DEBIAN/triggers"
printf '#!/bin/sh\n[ "$1" != triggered ] || echo "$2" >> "%s/ldconfig.calls"\n' "$work" \
    > "$work/watch/DEBIAN/postinst"
chmod 755 "$work/watch/DEBIAN/postinst"
dpkg-deb --root-owner-group -b "$work/watch" "$work/watch.deb" >/dev/null
dpkg_root -i "$work/watch.deb"
calls() { wc -l < "$work/ldconfig.calls"; }

dpkg_root -i "$deb"
[ "$(status)" = "ii " ] || fail "after dpkg -i quillon is '$(status)'"
[ "$(calls)" = 1 ] || fail "dpkg -i processed the ldconfig trigger $(calls) times"
"$root/usr/bin/quillon" --version | grep -qx "Quillon v$pkgversion" || fail "installed quillon --version"

# The installed programs post and list; a program built on the installed library (through its
# quillon.pc) loads libquillon.so.1 from the temporary root.
export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
$cxx -std=c++20 $flags $(pkg-config --cflags quillon) -o "$work/list_area" \
    "$source/examples/list_area.cc" $(pkg-config --libs quillon)
readelf -d "$work/list_area" | grep -q "libquillon.so.$major" || fail "list_area is not linked shared"
mkdir "$work/jam"
"$root/usr/bin/quillon-base" create "J$work/jam/echo" >/dev/null ||
    fail "the installed quillon-base could not create a base"
printf 'Hello from the package.\r\n' > "$work/hello.txt"
"$root/usr/bin/quillon" "/AJ$work/jam/echo" "/R$work/hello.txt" /SPackaged >/dev/null ||
    fail "the installed quillon could not post"
listing=$(LD_LIBRARY_PATH="$root/$libdir" "$work/list_area" "J$work/jam/echo") ||
    fail "list_area on the installed library failed"
echo "$listing" | grep -q "^1 .*: Packaged | Hello from the package\.$" || fail "listed: $listing"
"$root/usr/bin/quillon-dump" "J$work/jam/echo" | grep -q Packaged || fail "installed quillon-dump"
# Programs built with CMake on the installed package (found in the multiarch directory), on
# the shared and on the static library.
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$root/usr" -DQUILLON_EXAMPLES="$source/examples" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/cmake.log" 2>&1 ||
    fail "the installed CMake package: $(cat "$work/cmake.log")"
cmake --build "$work/consumer" --target list_area_shared list_area_static >"$work/cmake.log" 2>&1 ||
    fail "building on the installed CMake package: $(cat "$work/cmake.log")"
for variant in shared static; do
    listing=$(LD_LIBRARY_PATH="$root/$libdir" "$work/consumer/list_area_$variant" "J$work/jam/echo") ||
        fail "list_area_$variant on the installed package failed"
    echo "$listing" | grep -q "^1 .*: Packaged | Hello from the package\.$" ||
        fail "list_area_$variant listed: $listing"
done
# man finds the compressed pages, quillon-dump's through its reference to quillon-base.1.
if command -v man >/dev/null 2>&1; then
    for page in quillon quillon-dump; do
        MANWIDTH=80 man -M "$root/usr/share/man" "$page" 2>/dev/null | grep -q "EXIT STATUS" ||
            fail "man $page does not show the installed page"
    done
fi

# Removed, nothing of the package is left under the root (directories included), and with no
# configuration file or script to keep, the database forgets it at once; a purge after that
# has nothing to do.
dpkg_root -r quillon
[ "$(calls)" = 2 ] || fail "dpkg -r processed the ldconfig trigger $(calls) times in all"
left=$(cd "$root" && find . -path ./var -prune -o ! -name . -print)
[ -z "$left" ] || fail "left after dpkg -r: $left"
[ -z "$(status)" ] || [ "$(status)" = "un " ] || fail "after dpkg -r quillon is '$(status)'"
dpkg_root --purge quillon
[ -z "$(status)" ] || [ "$(status)" = "un " ] || fail "after purge quillon is '$(status)'"
[ -z "$(ls "$admin/info" | grep '^quillon\.')" ] || fail "dpkg database keeps $(ls "$admin/info")"
echo "the package $(basename "$deb") installs, runs and removes cleanly"
