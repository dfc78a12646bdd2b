#!/usr/bin/env bash
# Set up, build everything (benchmarks included), and run every test; then
# build the sanitizer tree (build-asan/, cmake/QmSanitizerTree.cmake) and run
# its tests too.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
cd "$root"
jobs="$(nproc 2>/dev/null || echo 2)"
# Mesa's shader cache does not key lavapipe's compiled shaders by the vector
# width or the CPU features they were compiled for (LP_NATIVE_VECTOR_WIDTH,
# GALLIUM_OVERRIDE_CPU_CAPS): the tests keep a cache of their own for each
# setting, so a run at one width never takes code compiled at another.
export MESA_SHADER_CACHE_DIR="${MESA_SHADER_CACHE_DIR:-$root/build/mesa-shader-cache/width-${LP_NATIVE_VECTOR_WIDTH:-native}-caps-${GALLIUM_OVERRIDE_CPU_CAPS:-native}}"
mkdir -p "$MESA_SHADER_CACHE_DIR"
# The sanitizer tree is compiled by clang where it is installed: with the
# sanitizers at -O0 it compiles in a third of g++'s time. A tree configured
# for another compiler is configured again from scratch.
asan_cc=cc asan_cxx=c++
if command -v clang-14 >/dev/null && command -v clang++-14 >/dev/null; then
  asan_cc=clang-14 asan_cxx=clang++-14
fi
if [[ -f build-asan/CMakeCache.txt ]]; then
  configured="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build-asan/CMakeCache.txt)"
  if [[ "${configured##*/}" != "$asan_cxx" ]]; then
    rm -rf build-asan
  fi
fi
if [[ ! -f build-asan/build.ninja ]]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZER_TREE=ON \
    -DCMAKE_C_COMPILER="$asan_cc" -DCMAKE_CXX_COMPILER="$asan_cxx"
fi
cmake --build build-asan -j"$jobs"
status=0
# Tests that open windows need an X server; one Xvfb serves each run.
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" \
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300 || status=$?
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300 || status=$?
exit "$status"
