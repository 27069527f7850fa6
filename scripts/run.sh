#!/usr/bin/env bash
# Installs what glintway needs, builds the Linux release and starts the program.
# Arguments go to glintway as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$(nproc)" --target glintway
exec build/linux-release/app/glintway "$@"
