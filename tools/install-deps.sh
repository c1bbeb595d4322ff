#!/bin/sh
# Installs what a fresh Debian machine lacks for building Quillon (build), for its tests: the
# package test and the integration tests against the real peers (peers), for the Debian
# package (deb) and for the libFuzzer runs (fuzz). Does nothing for what is already there.
# Exits non-zero, saying why, when something it needs cannot be installed.
set -u
mode=${1:-build}
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
missing=""
need() { dpkg -s "$1" >/dev/null 2>&1 || missing="$missing $1"; }

# man-db renders the manual pages in the install check.
for p in cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev man-db; do need "$p"; done
# CPack's Debian generator finds the programs with file and their Depends with
# dpkg-shlibdeps (dpkg-dev).
case $mode in deb | peers) need dpkg-dev; need file ;; esac
# libFuzzer and the sanitizer runtimes of clang.
[ "$mode" = fuzz ] && { need clang; need libclang-rt-dev; }
if [ -n "$missing" ]; then
    as_root true 2>/dev/null || {
        echo "install-deps: missing$missing, and not root to install them" >&2
        exit 1
    }
    as_root apt-get update -qq || { echo "install-deps: apt-get update failed" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
        $missing || { echo "install-deps: installing$missing failed" >&2; exit 1; }
fi

[ "$mode" = peers ] || exit 0
exec sh "$(dirname "$0")/install-peers.sh"
