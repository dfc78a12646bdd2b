#!/usr/bin/env bash
# Set up, build everything (benchmarks included), and run every test; then
# build the sanitizer tree (build-asan/, cmake/QmSanitizerTree.cmake) and run
# its tests too.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
cd "$root"
jobs="$(nproc 2>/dev/null || echo 2)"
if [[ ! -f build-asan/build.ninja ]]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZER_TREE=ON
fi
cmake --build build-asan -j"$jobs"
status=0
# Tests that open windows need an X server; one Xvfb serves each run.
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" \
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300 || status=$?
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300 || status=$?
exit "$status"
