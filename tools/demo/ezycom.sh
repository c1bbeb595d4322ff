#!/bin/sh
# Ezycom demo: a base in $DEMO/ezycom with boards 1 (AREA1) and 101 (AREA2); posts
# $DEMO/hello.txt into both and lists them with quillon-dump.
set -e
base="$DEMO/ezycom"
mkdir -p "$base/AREA1" "$base/AREA2"
"$QUILLON" "/AE0001$base" "/R$DEMO/hello.txt" /TSysop "/FQuillon_Demo" "/SHello_Ezycom" \
    /O2:280/1
"$QUILLON" "/AE0101$base" "/R$DEMO/hello.txt" /TAll "/FQuillon_Demo" "/SHello_echo_board" \
    /O2:280/1 /YE
"$DUMP" "E0001$base"
"$DUMP" "E0101$base"
