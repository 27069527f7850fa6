#!/usr/bin/env bash
# Installs what glintway needs, builds the Linux release and starts the program.
# Arguments go to glintway as they are. With none, a desktop gets the tray app; a machine
# without a display gets a demo share instead (scripts/demo.sh): a host, a viewer joining it,
# the latency table and a screenshot of the viewer under build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$(nproc)" --target glintway
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display here: a demo share on Xvfb instead of the tray app (about 20 s)"
  exec bash scripts/demo.sh --traces build/demo build/linux-release/app/glintway build/demo/viewer.png
fi
exec build/linux-release/app/glintway "$@"
