#!/bin/sh
# Squish demo: creates an empty base $DEMO/squish/demo (a 256-byte base header, empty index
# and last-read files: quillon never creates a base), posts $DEMO/hello.txt into it as local
# and as echo mail, then lists the base with quillon-dump.
set -e
dir="$DEMO/squish"
mkdir -p "$dir"
zeros() { head -c "$1" /dev/zero; }
# headerLength 256, nextUid 1, endOfData 256, frameHeaderSize 28; everything else 0.
{
    printf '\000\001'; zeros 18
    printf '\001\000\000\000'; zeros 96
    printf '\000\001\000\000'; zeros 6
    printf '\034\000'; zeros 124
} > "$dir/demo.sqd"
: > "$dir/demo.sqi"
: > "$dir/demo.sql"
"$QUILLON" "/AS$dir/demo" "/R$DEMO/hello.txt" /TSysop "/FQuillon_Demo" "/SHello_Squish" \
    /O2:280/1
"$QUILLON" "/AS$dir/demo" "/R$DEMO/hello.txt" /TAll "/FQuillon_Demo" "/SHello_echo_area" \
    /O2:280/1.5 /YE
"$DUMP" "S$dir/demo"
