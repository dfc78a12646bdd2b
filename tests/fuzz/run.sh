#!/bin/sh
# Runs one libFuzzer target of tests/fuzz over its corpus.
#
#   tests/fuzz/run.sh NAME [SECONDS] [libFuzzer options...]
#       builds NAME (and NAME_corpus when there is one), fills
#       build/fuzz/corpus/NAME from NAME_corpus, and fuzzes for SECONDS
#       (default 60) on one core; findings land in build/fuzz/findings/NAME.
#   tests/fuzz/run.sh --smoke NAME [libFuzzer options...]
#       no build: a short fixed-seed run over a fresh seed corpus (ctest),
#       of QM_FUZZ_SMOKE_RUNS runs (3000 when unset).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${QM_BUILD_DIR:-$here/../../build}
smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
name=${1:?usage: run.sh [--smoke] NAME [SECONDS] [options...]}
shift
bin=$build/fuzz/bin
# Options of the target's own (NAME.options, one line), such as a smaller
# -malloc_limit_mb for readers that must never allocate far beyond their input.
options=
if [ -f "$here/$name.options" ]; then options=$(cat "$here/$name.options"); fi

if [ $smoke = 1 ]; then
    # A fresh corpus in the build tree (removed again), the seed writer's
    # files, then the committed inputs of tests/fuzz/corpus/NAME (earlier
    # findings among them) and the target's dictionary.
    corpus=$build/fuzz/smoke/$name
    rm -rf "$corpus"
    mkdir -p "$corpus"
    trap 'rm -rf "$corpus"' EXIT
    if [ -x "$bin/${name}_corpus" ]; then "$bin/${name}_corpus" "$corpus"; fi
    set -- "$@" "$corpus"
    if [ -d "$here/corpus/$name" ]; then set -- "$@" "$here/corpus/$name"; fi
    if [ -f "$here/$name.dict" ]; then set -- -dict="$here/$name.dict" "$@"; fi
    mkdir -p "$build/fuzz/findings/$name"
    status=0
    "$bin/$name" -seed=1 -runs="${QM_FUZZ_SMOKE_RUNS:-3000}" -max_len=65536 -rss_limit_mb=2048 $options \
        -artifact_prefix="$build/fuzz/findings/$name/" "$@" || status=$?
    exit $status
fi

seconds=${1:-60}
[ $# -gt 0 ] && shift
cmake --build "$build" --target "$name" -j2
if cmake --build "$build" --target "${name}_corpus" -j2 >/dev/null 2>&1; then
    "$bin/${name}_corpus" "$build/fuzz/corpus/$name"
fi
mkdir -p "$build/fuzz/corpus/$name" "$build/fuzz/findings/$name"
# New inputs go to the first folder; the committed one is only read.
if [ -d "$here/corpus/$name" ]; then set -- "$@" "$build/fuzz/corpus/$name" "$here/corpus/$name"
else set -- "$@" "$build/fuzz/corpus/$name"; fi
if [ -f "$here/$name.dict" ]; then set -- -dict="$here/$name.dict" "$@"; fi
exec "$bin/$name" -max_total_time="$seconds" -rss_limit_mb=2048 $options \
    -artifact_prefix="$build/fuzz/findings/$name/" "$@"
