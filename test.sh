#!/usr/bin/env bash
# Set up, build everything (benchmarks included), and run every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
cd "$root"
jobs="$(nproc 2>/dev/null || echo 2)"
# Tests that open windows need an X server; one Xvfb serves the whole run.
exec xvfb-run -a -s "-screen 0 1280x720x24 -noreset" \
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
