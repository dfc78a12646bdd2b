#!/bin/sh
# The compiler launcher of the build: ccache COMPILER ARGS...
#
#   qm_compiler_launcher.sh CCACHE COMPILER ARGS...
#
# Every compile goes through ccache (CCACHE "none": straight to the
# compiler). A compile that writes a precompiled header (-o NAME.gch) also
# writes NAME.gch.sum beside it: a checksum of the
# command line (with the source folder left out, as ccache's base folder
# does) and of the contents of every file the header read, in the order the
# dependency file lists them (a cache hit may list them under other names).
# With pch_external_checksum ccache hashes that small file for each source
# that uses the header, instead of the header's 70 to 240 MB.
# When the checksum cannot be made the file is left out, and ccache hashes
# the header itself as before.
ccache=$1
shift

# QM_USE_COMPILER names the compiler of this compile in place of the
# configured one, with the options of QM_USE_OPTIONS (split at blanks) after
# the rest. A program with sanitizers is then linked by the same compiler
# (cmake/qm_link_launcher.sh), so that the runtime is the one its code was
# instrumented for.
if [ -n "${QM_USE_COMPILER:-}" ]; then
    shift
    # shellcheck disable=SC2086
    set -- "$QM_USE_COMPILER" "$@" ${QM_USE_OPTIONS:-}
fi

out=
dep=
src=
prev=
for arg in "$@"; do
    case $prev in
    -o) out=$arg ;;
    -MF) dep=$arg ;;
    -c) src=$arg ;;
    esac
    prev=$arg
done

# A unity batch (CMake's Unity/unity_N_cxx.cxx) names its sources by whole
# paths. The compiler gets a copy beside it that names them relative to the
# batch's folder, so that the file, and so its cache entry, is the same in
# every checkout; the copy is written only when it would change. Nothing
# changes when the build folder lies outside the source folder.
base=${CCACHE_BASEDIR:-}
case $src in
*/Unity/unity_*.relative.*) ;;
*/Unity/unity_*)
    dir=${src%/*}
    case $dir in
    "$base"/*)
        if [ -n "$base" ] && [ -f "$src" ]; then
            rel=${dir#"$base"/}
            up=$(printf '%s\n' "$rel" | sed 's|[^/][^/]*|..|g')
            copy=${src%.*}.relative.${src##*.}
            tmp=$copy.$$
            sed "s|^#include \"$base/|#include \"$up/|" "$src" > "$tmp" || exit 1
            if cmp -s "$tmp" "$copy"; then
                rm -f "$tmp"
            else
                mv "$tmp" "$copy"
            fi
            for arg do
                shift
                if [ "$arg" = "$src" ]; then
                    set -- "$@" "$copy"
                else
                    set -- "$@" "$arg"
                fi
            done
        fi
        ;;
    esac
    ;;
esac

if [ "$ccache" = none ]; then
    exec "$@"
fi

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
