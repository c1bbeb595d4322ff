#!/bin/sh
# Packet demo: posts $DEMO/hello.txt as one echomail packet (area tag DEMO.ECHO) and one
# netmail packet from a point into $DEMO/pkt, then lists the packets and shows the first
# one's bytes: the 58-byte type 2+ header, the packed message and its text.
set -e
dir="$DEMO/pkt"
mkdir -p "$dir"
"$QUILLON" "/AP$dir" "/R$DEMO/hello.txt" /TAll "/FQuillon_Demo" "/SHello_packet" \
    /O2:280/1 /D2:280/2 /NDEMO.ECHO /YE
"$QUILLON" "/AP$dir" "/R$DEMO/hello.txt" /TSysop "/FQuillon_Demo" "/SHello_netmail" \
    /O2:280/1.5 /D2:280/2 /YN
ls -l "$dir"
for packet in "$dir"/*.PKT; do
    od -A d -c "$packet"
    break
done
