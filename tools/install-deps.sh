#!/bin/sh
# Installs what a fresh Debian machine lacks for building Quillon (build) and for its
# integration tests against the real peers (peers). Does nothing for what is already there.
set -e
mode=${1:-build}
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
missing=""
need() { dpkg -s "$1" >/dev/null 2>&1 || missing="$missing $1"; }
apt_updated=""
apt_install() {
    [ -n "$apt_updated" ] || { as_root apt-get update -qq; apt_updated=1; }
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "$@"
}

for p in cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev; do need "$p"; done
[ -z "$missing" ] || apt_install $missing

[ "$mode" = peers ] || exit 0
sh "$(dirname "$0")/install-peers.sh"
