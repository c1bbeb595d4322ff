#!/bin/sh
# Hudson demo: a base in $DEMO/hudson (created by the first post); posts $DEMO/hello.txt
# into board 1 as local mail and into board 2 as echo mail (with its ECHOMAIL.BBS entry),
# then lists both boards with quillon-dump.
set -e
base="$DEMO/hudson"
mkdir -p "$base"
"$QUILLON" "/AH001$base" "/R$DEMO/hello.txt" /TSysop "/FQuillon_Demo" "/SHello_Hudson" \
    /O2:280/1
"$QUILLON" "/AH002$base" "/R$DEMO/hello.txt" /TAll "/FQuillon_Demo" "/SHello_echo_board" \
    /O2:280/1.5 /YE
"$DUMP" "H001$base"
"$DUMP" "H002$base"
