#!/usr/bin/env bash
# Set up, build, and run qm-runner on the bundled drawing sample: it clears,
# draws a shaded triangle and flips 300 frames in the game window.
# Only the programs and what they run are built (no tests, fuzzers or
# benchmarks); ./test.sh builds everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# qm-runner, the upscaler provider it loads, the companion programs, and the
# samples' boot files (with the boot-file tool that writes them).
"$root/scripts/setup.sh" qm-runner neuralsr-provider qm-launcher qm-framegen-probe \
  sample_triangle sample_hello sample_movie sample_http_fetch
cd "$root"
run=(build/bin/qm-runner build/samples/triangle.bin --app0 samples/triangle/app0 --user build/samples/user)
# The game window needs a display; without one it opens on a virtual X server.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" "${run[@]}"
fi
exec "${run[@]}"
