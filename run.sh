#!/usr/bin/env bash
# Set up, build, and run qm-runner on the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
cd "$root"
exec build/bin/qm-runner build/samples/hello.bin --app0 samples/hello/app0 --user build/samples/user
