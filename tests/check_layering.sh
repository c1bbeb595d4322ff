#!/bin/sh
# Fails when product code includes upwards or sideways across the layers, when a format
# includes another format, or when headers and sources include each other in a loop.
#
#   platform <- support <- msgbase <- formats <- library <- driver, tools
#
# A layer includes its own files and those of the layers before it. Under formats/ each
# format's directory includes no other format's; only the files of formats/ itself (the
# registration of them all) include every format. The driver and the tools include each
# other's files neither. A file and its header (x.h, x.cc) count as one unit for the loops.
# The vocabulary types of the public surface (<quillon/error_code.h>, ...: public headers
# that include nothing of the project) belong to the first layer, as the engine is written
# in them.
root=${1:-.}
cd "$root" || exit 2

dirs=
for d in platform support msgbase formats library include driver tools; do
    [ -d "$d" ] && dirs="$dirs $d"
done

# "file included" pairs: quoted includes by their path from the top, <quillon/...> as the
# installed surface under include/.
pairs=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("[^"]+"|<quillon/[^>]+>)' $dirs \
        --include='*.cc' --include='*.h' |
    sed -E 's/^([^:]+):[0-9]+:[^"<]*["<]([^">]+)[">].*/\1 \2/' |
    sed -E 's| quillon/| include/quillon/|')

vocabulary=
if [ -d library/include/quillon ]; then
    for h in library/include/quillon/*.h; do
        grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<quillon/)' "$h" ||
            vocabulary="$vocabulary include/quillon/${h##*/}"
    done
fi

report=$(printf '%s\n' "$pairs" | awk -v vocabulary="$vocabulary" '
    BEGIN { n = split(vocabulary, v, " "); for (i = 1; i <= n; i++) isVocabulary[v[i]] = 1 }
    function rank(path,    top) {
        if (path in isVocabulary) return 0
        top = path; sub(/\/.*/, "", top)
        if (top == "platform") return 0
        if (top == "support") return 1
        if (top == "msgbase") return 2
        if (top == "formats") return 3
        if (top == "library" || top == "include") return 4
        if (top == "driver" || top == "tools") return 5
        return 9  # tests, bench, examples: never included by product code
    }
    function formatOf(path,    parts, n) {
        n = split(path, parts, "/")
        return (parts[1] == "formats" && n > 2) ? parts[2] : ""
    }
    function top(path,    t) { t = path; sub(/\/.*/, "", t); return t }
    NF == 2 {
        file = $1; inc = $2
        if (rank(inc) == 9) {
            print file " includes " inc ", which is not product code by its path from the top"
            next
        }
        if (rank(inc) > rank(file)) {
            print file " includes " inc " of a later layer"; next
        }
        if (rank(inc) == 5 && rank(file) == 5 && top(inc) != top(file)) {
            print file " includes " inc " (the driver and the tools are separate)"; next
        }
        if (top(file) == "formats" && top(inc) == "formats" && formatOf(file) != "" &&
            formatOf(inc) != formatOf(file)) {
            print file " includes " inc ": a format includes only its own directory of formats/"
        }
    }')
status=0
if [ -n "$report" ]; then
    echo "the layering is broken:"
    echo "$report"
    status=1
fi

# Loops between units (x.h and x.cc together): tsort names the units of every loop it meets.
loops=$(printf '%s\n' "$pairs" | awk 'NF == 2 {
        from = $1; to = $2
        sub(/\.(h|cc)$/, "", from); sub(/\.(h|cc)$/, "", to)
        if (from != to) print from, to
    }' | tsort 2>&1 >/dev/null)
if [ -n "$loops" ]; then
    echo "files include each other in a loop:"
    echo "$loops"
    status=1
fi

[ "$status" -eq 0 ] && echo "layering holds"
exit "$status"
