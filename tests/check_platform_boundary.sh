#!/bin/sh
# Fails when product code outside platform/ includes an operating-system header or calls the
# C library's file, time, console or environment functions directly.
root=${1:-.}
cd "$root" || exit 2
pattern='#include *<(unistd\.h|fcntl\.h|sys/[a-z_]*\.h|dirent\.h|fstream|iostream|cstdio|stdio\.h|filesystem|ctime|time\.h|termios\.h|cstdlib|stdlib\.h)>|(^|[^a-zA-Z_:.>])(std::)?(getenv|printf|fprintf|puts|fopen|localtime|gmtime|time|system|popen)\('
hits=$(grep -rnE "$pattern" support msgbase library driver formats --include='*.cc' --include='*.h' || true)
if [ -n "$hits" ]; then
    echo "product code outside platform/ reaches the operating system:"
    echo "$hits"
    exit 1
fi
echo "platform boundary holds"
