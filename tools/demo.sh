#!/bin/sh
# make demo: creates a demo area of every format under demo/, posts a sample message into
# each and dumps it back. Each format adds its part as tools/demo/<format>.sh.
set -e
build=${1:-build}
root=$(pwd)
rm -rf demo
mkdir -p demo
printf 'Hello from Quillon.\r\nThis is the demo message.\r\n' > demo/hello.txt
for part in tools/demo/*.sh; do
    [ -f "$part" ] || continue
    QUILLON="$root/$build/quillon" DUMP="$root/$build/quillon-dump" \
        BASE="$root/$build/quillon-base" DEMO="$root/demo" sh "$part"
done
