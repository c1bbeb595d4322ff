#!/bin/sh
# Installs the peer programs the integration tests run against: jamnntpd (the i386 build; the
# amd64 one sizes JAM records with 8-byte longs) and crashmail (the arm64 build run through
# qemu-user; the x86 builds misread JAM header bytes >= 0x80). See docs/peers.md.
# Without root or network the integration tests skip themselves with a message.
set -e
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
have() { dpkg -s "$1" >/dev/null 2>&1; }

if have jamnntpd:i386 && have crashmail:arm64 && have libc6:arm64 && have qemu-user \
    && have iproute2 && have util-linux; then
    exit 0
fi

if ! as_root true 2>/dev/null; then
    echo "install-peers: not root; integration tests against the peers will be skipped"
    exit 0
fi

archs=$(dpkg --print-foreign-architectures)
echo "$archs" | grep -qx i386 || as_root dpkg --add-architecture i386
echo "$archs" | grep -qx arm64 || as_root dpkg --add-architecture arm64
as_root apt-get update -qq || { echo "install-peers: apt-get update failed; peers skipped"; exit 0; }

# The jamnntpd package starts its daemon on install unless policy-rc.d forbids it.
policy=/usr/sbin/policy-rc.d
placed=""
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null
    as_root chmod +x "$policy"
    placed=1
fi
status=0
DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    jamnntpd:i386 crashmail:arm64 libc6:arm64 qemu-user iproute2 util-linux || status=$?
[ -z "$placed" ] || as_root rm -f "$policy"
if [ "$status" != 0 ]; then
    echo "install-peers: installing the peers failed ($status); integration tests will skip"
fi
exit 0
