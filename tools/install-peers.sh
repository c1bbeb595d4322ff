#!/bin/sh
# Installs the peer programs the integration tests run against: jamnntpd (the i386 build; the
# amd64 one sizes JAM records with 8-byte longs) and crashmail (the arm64 build run through
# qemu-user; the x86 builds misread JAM header bytes >= 0x80). See docs/peers.md.
#
# Exits 0 only when every peer is installed and runs. When they cannot be installed (no
# root, no network, a failed install) it says why and exits 1, so that a run that needs them
# (CI, `make test`) fails instead of passing without them. To work without the peers on
# purpose, set QUILLON_SKIP_PEERS=1: the peer tests then skip (outside CI).
set -u
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
have() { dpkg -s "$1" >/dev/null 2>&1; }
fail() {
    echo "install-peers: $*" >&2
    [ -n "${CI:-}" ] ||
        echo "install-peers: the peer tests need them; set QUILLON_SKIP_PEERS=1 to run without" >&2
    exit 1
}
installed() {
    have jamnntpd:i386 && have crashmail:arm64 && have libc6:arm64 && have qemu-user \
        && have iproute2 && have util-linux
}
# Installed is not enough: crashmail must start under qemu-user.
runs() {
    [ -x /usr/sbin/jamnntpd ] || return 1
    qemu-aarch64 /usr/bin/crashmail VERSION 2>&1 | grep -q CrashMail
}

if [ "${QUILLON_SKIP_PEERS:-0}" = 1 ]; then
    if [ -n "${CI:-}" ]; then
        fail "QUILLON_SKIP_PEERS=1 is not honoured in CI"
    fi
    echo "install-peers: skipped on request (QUILLON_SKIP_PEERS=1); the peer tests will skip"
    exit 0
fi

if installed && runs; then
    exit 0
fi

as_root true 2>/dev/null || fail "not root, and sudo failed: cannot install the peers"

archs=$(dpkg --print-foreign-architectures)
if ! echo "$archs" | grep -qx i386; then
    as_root dpkg --add-architecture i386 || fail "dpkg --add-architecture i386 failed"
fi
if ! echo "$archs" | grep -qx arm64; then
    as_root dpkg --add-architecture arm64 || fail "dpkg --add-architecture arm64 failed"
fi
as_root apt-get update -qq || fail "apt-get update failed"

# The jamnntpd package starts its daemon on install unless policy-rc.d forbids it.
policy=/usr/sbin/policy-rc.d
placed=""
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null \
        && as_root chmod +x "$policy" && placed=1
fi
status=0
DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    jamnntpd:i386 crashmail:arm64 libc6:arm64 qemu-user iproute2 util-linux || status=$?
[ -z "$placed" ] || as_root rm -f "$policy"
[ "$status" = 0 ] || fail "apt-get install of the peers failed (status $status)"
installed || fail "the peer packages are still not all installed"
runs || fail "the peers are installed but do not run (crashmail under qemu-aarch64)"
echo "install-peers: jamnntpd and crashmail are installed and run"
