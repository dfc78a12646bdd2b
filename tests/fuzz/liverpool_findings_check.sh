#!/bin/sh
# A stop no rule prescribes is a finding of liverpool_fuzz, not the end of
# its run: with the registry's entries of the graphics stream's parser taken
# out (QM_FUZZ_UNPRESCRIBE), the committed inputs of two of its stops are
# each reported with place and message and kept, every input after them
# still runs, and the run ends with exit code 1. Without the switch the same
# inputs all end as prescribed stops: exit code 0, no finding.
#
#   tests/fuzz/liverpool_findings_check.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: liverpool_findings_check.sh BUILD_DIR}/fuzz/bin/liverpool_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=$here/corpus/liverpool_fuzz
fail() { echo "FAIL: $*"; cat "$work/log"; exit 1; }

status=0
"$bin" -artifact_prefix="$work/" "$inputs"/prescribed_stop_* >"$work/log" 2>&1 || status=$?
[ $status = 0 ] || fail "the prescribed stops alone ended with $status"
if grep -q '^finding:' "$work/log"; then fail "a prescribed stop was taken for a finding"; fi

status=0
QM_FUZZ_UNPRESCRIBE=liverpool_gfx.cpp:ProcessGraphics \
    "$bin" -artifact_prefix="$work/" "$inputs"/prescribed_stop_* >"$work/log" 2>&1 || status=$?
[ $status = 1 ] || fail "the run with findings ended with $status, not 1"
grep -q '^finding: a stop no rule prescribes: liverpool_gfx.cpp:[0-9]* ProcessGraphics: Unreachable code! Unknown PM4 type 3 opcode 0xfe with count 1 (input kept as ' "$work/log" ||
    fail "no finding of the unknown opcode"
grep -q '^finding: a stop no rule prescribes: liverpool_gfx.cpp:[0-9]* ProcessGraphics: Assertion Failed! (input kept as ' "$work/log" ||
    fail "no finding of SET_BASE's base index"
# Each place once, its input kept byte for byte.
[ "$(grep -c '^finding:' "$work/log")" = 2 ] || fail "a place was reported more than once"
for kept in "$work"/stop-liverpool_gfx.cpp-*; do
    found=0
    for input in "$inputs"/prescribed_stop_gfx_unknown_opcode "$inputs"/prescribed_stop_gfx_set_base; do
        if cmp -s "$kept" "$input"; then found=1; fi
    done
    [ $found = 1 ] || fail "$kept is none of the inputs"
done
[ "$(ls "$work"/stop-* | wc -l)" = 2 ] || fail "not two inputs kept"
# The run went on: every input was executed, the ones after the findings too.
for input in "$inputs"/prescribed_stop_*; do
    grep -q "^Executed $input in " "$work/log" || fail "$input was not run"
done
echo "ok"
