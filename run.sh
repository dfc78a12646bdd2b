#!/usr/bin/env bash
# Set up, build, and run qm-runner on the bundled drawing sample: it clears,
# draws a shaded triangle and flips 300 frames in the game window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
cd "$root"
run=(build/bin/qm-runner build/samples/triangle.bin --app0 samples/triangle/app0 --user build/samples/user)
# The game window needs a display; without one it opens on a virtual X server.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" "${run[@]}"
fi
exec "${run[@]}"
