#!/bin/sh
# JAM demo: creates an empty base $DEMO/jam/demo (the 1024-byte base header and three empty
# files, in lower case as the Linux peers open them: quillon never creates a base), posts
# $DEMO/hello.txt into it as local and as echo mail, then lists it with quillon-dump.
set -e
dir="$DEMO/jam"
mkdir -p "$dir"
# Signature "JAM" and a zero byte; creation time, modification counter and active count 0;
# password CRC 0xFFFFFFFF (none); base message number 1; 1000 reserved zero bytes.
{
    printf 'JAM\000'
    head -c 12 /dev/zero
    printf '\377\377\377\377\001\000\000\000'
    head -c 1000 /dev/zero
} > "$dir/demo.jhr"
: > "$dir/demo.jdt"
: > "$dir/demo.jdx"
: > "$dir/demo.jlr"
"$QUILLON" "/AJ$dir/demo" "/R$DEMO/hello.txt" /TSysop "/FQuillon_Demo" "/SHello_JAM" /O2:280/1 /YL
"$QUILLON" "/AJ$dir/demo" "/R$DEMO/hello.txt" /TAll "/FQuillon_Demo" "/SHello_echo_area" \
    /O2:280/1 /YE
"$DUMP" "J$dir/demo"
