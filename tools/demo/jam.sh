#!/bin/sh
# JAM demo: creates an empty base $DEMO/jam/demo with quillon-base (the 1024-byte base
# header and three empty files, in lower case as the Linux peers open them: quillon itself
# never creates a base), posts $DEMO/hello.txt into it as local and as echo mail, then lists
# it with quillon-dump.
set -e
dir="$DEMO/jam"
mkdir -p "$dir"
"$BASE" create "J$dir/demo"
"$QUILLON" "/AJ$dir/demo" "/R$DEMO/hello.txt" /TSysop "/FQuillon_Demo" "/SHello_JAM" /O2:280/1 /YL
"$QUILLON" "/AJ$dir/demo" "/R$DEMO/hello.txt" /TAll "/FQuillon_Demo" "/SHello_echo_area" \
    /O2:280/1 /YE
"$DUMP" "J$dir/demo"
