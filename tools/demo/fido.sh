#!/bin/sh
# Fido *.MSG demo: an area in $DEMO/fido (an empty directory: the directory listing is the
# whole base); posts $DEMO/hello.txt as netmail between two points and as echomail, then
# lists the area with quillon-dump. New messages are 2.msg and 3.msg, in lower case as the
# Linux tossers look for them.
set -e
area="$DEMO/fido"
mkdir -p "$area"
"$QUILLON" "/AF$area" "/R$DEMO/hello.txt" /TSysop "/FQuillon_Demo" "/SHello_Fido" \
    /O2:280/1.5 /D2:280/2.7 /YN
"$QUILLON" "/AF$area" "/R$DEMO/hello.txt" /TAll "/FQuillon_Demo" "/SHello_echo_area" \
    /O2:280/1 /YE
ls "$area"
"$DUMP" "F$area"
