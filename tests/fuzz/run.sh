#!/bin/sh
# Runs one libFuzzer target of tests/fuzz over its corpus.
#
#   tests/fuzz/run.sh NAME [SECONDS] [libFuzzer options...]
#       builds NAME (and NAME_corpus when there is one), fills
#       build/fuzz/corpus/NAME from NAME_corpus, and fuzzes for SECONDS
#       (default 60) on one core; findings land in build/fuzz/findings/NAME.
#   tests/fuzz/run.sh --smoke NAME
#       no build: a short fixed-seed run over a fresh seed corpus (ctest).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${QM_BUILD_DIR:-$here/../../build}
smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
name=${1:?usage: run.sh [--smoke] NAME [SECONDS] [options...]}
shift
bin=$build/fuzz/bin
# A dictionary of the format's magic words, where the target has one.
dict=
if [ -f "$here/$name.dict" ]; then dict="-dict=$here/$name.dict"; fi
# Options of the target's own (NAME.options, one line), such as a smaller
# -malloc_limit_mb for readers that must never allocate far beyond their input.
options=
if [ -f "$here/$name.options" ]; then options=$(cat "$here/$name.options"); fi

if [ $smoke = 1 ]; then
    corpus=$(mktemp -d)
    trap 'rm -rf "$corpus"' EXIT
    if [ -x "$bin/${name}_corpus" ]; then "$bin/${name}_corpus" "$corpus"; fi
    # Not exec: the trap must still remove the seed folder.
    status=0
    "$bin/$name" -seed=1 -runs=3000 -max_len=65536 -rss_limit_mb=2048 $dict $options "$corpus" || status=$?
    exit $status
fi

seconds=${1:-60}
[ $# -gt 0 ] && shift
cmake --build "$build" --target "$name" -j3
if cmake --build "$build" --target "${name}_corpus" -j3 >/dev/null 2>&1; then
    "$bin/${name}_corpus" "$build/fuzz/corpus/$name"
fi
mkdir -p "$build/fuzz/corpus/$name" "$build/fuzz/findings/$name"
exec "$bin/$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -artifact_prefix="$build/fuzz/findings/$name/" $dict $options "$@" "$build/fuzz/corpus/$name"
