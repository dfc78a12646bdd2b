#!/bin/sh
# The compiler launcher of the build: ccache COMPILER ARGS...
#
#   qm_compiler_launcher.sh CCACHE COMPILER ARGS...
#
# Every compile goes through ccache. A compile that writes a precompiled
# header (-o NAME.gch) also writes NAME.gch.sum beside it: a checksum of the
# command line (with the source folder left out, as ccache's base folder
# does) and of the contents of every file the header read, in the order the
# dependency file lists them (a cache hit may list them under other names).
# With pch_external_checksum ccache hashes that small file for each source
# that uses the header, instead of the header's 70 to 240 MB.
# When the checksum cannot be made the file is left out, and ccache hashes
# the header itself as before.
ccache=$1
shift

out=
dep=
prev=
for arg in "$@"; do
    case $prev in
    -o) out=$arg ;;
    -MF) dep=$arg ;;
    esac
    prev=$arg
done

case $out in
*.gch) ;;
*) exec "$ccache" "$@" ;;
esac

rm -f "$out.sum"
"$ccache" "$@" || exit $?

[ -n "$dep" ] && [ -f "$dep" ] || exit 0
base=${CCACHE_BASEDIR:-/nonexistent}
# The dependency file: "target: first second \" lines. A name with an
# escaped blank splits into parts that are not found, and then no checksum
# is written.
files=$(sed -e '1s/^[^:]*://' -e 's/\\$//' "$dep" | tr ' \t' '\n\n' | sed '/^$/d')
[ -n "$files" ] || exit 0
for f in $files; do
    [ -f "$f" ] || exit 0
done
tmp=$out.sum.$$
{
    printf '%s\n' "$@" | sed "s|$base|.|g"
    for f in $files; do
        cat "$f"
    done
} | sha256sum > "$tmp" && mv "$tmp" "$out.sum" || rm -f "$tmp"
exit 0
