#!/bin/sh
# Makes the Debian package of the build with CPack and checks what a sysop gets: the control
# fields (Depends naming the package of every library the programs and libquillon need), the
# files, the shlibs entry; then installs it with dpkg into a temporary root with a dpkg
# database of its own (the machine's own /usr and database are never touched), runs the
# installed quillon and a program linked with the installed libquillon.so.1, removes and
# purges the package and checks that none of its files is left. The maintainer scripts run
# outside the temporary root (--force-script-chrootless) with an ldconfig stand-in that
# records its calls. Skips (exit 77) where dpkg or CPack's helpers are missing. CPack
# installs the build as it is: run it after the build, as ctest is.
set -e
build=$1
source=$2
flags=$3  # the sanitizer flags of the build, which a program linking the library needs too
cxx=${4:-c++}
cpack=${5:-cpack}
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "$*"; exit 1; }
for tool in dpkg dpkg-deb dpkg-query dpkg-shlibdeps file readelf pkg-config; do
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
# manual pages, the copyright file.
others=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[ -z "$others" ] || fail "files not owned by root: $others"
mkdir "$work/x"
dpkg-deb -x "$deb" "$work/x"
for file in usr/bin/quillon usr/bin/quillon-base usr/bin/quillon-dump \
        usr/share/man/man1/quillon.1 usr/share/man/man1/quillon-base.1 \
        usr/share/man/man1/quillon-dump.1 usr/share/doc/quillon/copyright \
        usr/include/quillon/quillon.h; do
    [ -f "$work/x/$file" ] || fail "/$file is not in the package"
done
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
mkdir -p "$admin/info" "$admin/updates" "$work/bin"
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
printf '#!/bin/sh\necho "ldconfig $*" >> "%s/ldconfig.calls"\n' "$work" > "$work/bin/ldconfig"
chmod +x "$work/bin/ldconfig"
: > "$work/ldconfig.calls"
dpkg_root() {
    PATH="$work/bin:$PATH" dpkg --root="$root" --log="$work/dpkg.log" --force-not-root \
        --force-script-chrootless "$@" >"$work/dpkg.out" 2>&1 ||
        fail "dpkg $*: $(cat "$work/dpkg.out")"
}
status() { dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' quillon 2>/dev/null || true; }

dpkg_root -i "$deb"
[ "$(status)" = "ii " ] || fail "after dpkg -i quillon is '$(status)'"
[ "$(wc -l < "$work/ldconfig.calls")" = 1 ] || fail "postinst ran ldconfig $(wc -l < "$work/ldconfig.calls") times"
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

# Removed, nothing of the package is left under the root (directories included); purged, the
# database forgets it.
dpkg_root -r quillon
[ "$(wc -l < "$work/ldconfig.calls")" = 2 ] || fail "postrm did not run ldconfig"
left=$(cd "$root" && find . -path ./var -prune -o ! -name . -print)
[ -z "$left" ] || fail "left after dpkg -r: $left"
dpkg_root --purge quillon
[ -z "$(status)" ] || [ "$(status)" = "un " ] || fail "after purge quillon is '$(status)'"
[ -z "$(ls "$admin/info" | grep '^quillon\.')" ] || fail "dpkg database keeps $(ls "$admin/info")"
echo "the package $(basename "$deb") installs, runs and removes cleanly"
