#!/bin/sh
# Squish demo: creates an empty base $DEMO/squish/demo with quillon-base (quillon itself
# never creates one), posts $DEMO/hello.txt into it as local and as echo mail, then lists
# the base with quillon-dump.
set -e
dir="$DEMO/squish"
mkdir -p "$dir"
"$BASE" create "S$dir/demo"
"$QUILLON" "/AS$dir/demo" "/R$DEMO/hello.txt" /TSysop "/FQuillon_Demo" "/SHello_Squish" \
    /O2:280/1
"$QUILLON" "/AS$dir/demo" "/R$DEMO/hello.txt" /TAll "/FQuillon_Demo" "/SHello_echo_area" \
    /O2:280/1.5 /YE
"$DUMP" "S$dir/demo"
