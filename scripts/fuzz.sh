#!/bin/sh
# Fuzzes one target of tests/fuzz for longer than the smoke runs of test.sh.
#
#   scripts/fuzz.sh TARGET [SECONDS]
#
# Builds TARGET (and its seed writer), fuzzes it on one core for SECONDS
# (default 600) from its seeds, its committed inputs and its dictionary, and
# copies every finding into tests/fuzz/corpus/TARGET/: once committed, the
# smoke run of test.sh replays it for ever. The exit code is the fuzzer's.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
build=${QM_BUILD_DIR:-$root/build}
findings=$build/fuzz/findings/$name
status=0
QM_BUILD_DIR=$build "$root/tests/fuzz/run.sh" "$name" "$seconds" || status=$?
for f in "$findings"/crash-* "$findings"/leak-* "$findings"/oom-* "$findings"/timeout-*; do
    [ -f "$f" ] || continue
    mkdir -p "$root/tests/fuzz/corpus/$name"
    cp "$f" "$root/tests/fuzz/corpus/$name/"
    echo "fuzz.sh: kept $(basename "$f") in tests/fuzz/corpus/$name"
done
exit $status
