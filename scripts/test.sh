#!/usr/bin/env bash
# Builds both targets and runs every test: Linux (ASan + UBSan), the thread-sanitizer
# run of the concurrent pieces, the Windows build under Wine, and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export GLW_WINEPREFIX="${GLW_WINEPREFIX:-$PWD/build/wineprefix}"
export GLW_SIGNAL="${GLW_SIGNAL:-http://127.0.0.1:9/}"  # never the real rendezvous service

status=0
step() { echo; echo "=== $*"; }

step "Linux build and tests (ASan + UBSan)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs" || status=1

step "Thread sanitizer: ring and logger"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs" --target app_tests
TSAN_OPTIONS="halt_on_error=1" ctest --preset linux-tsan -L app || status=1

step "Windows build and tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
if command -v xvfb-run >/dev/null; then
  xvfb-run -a ctest --preset windows -j "$jobs" || status=1
else
  ctest --preset windows -j "$jobs" || status=1
fi
WINEPREFIX="$GLW_WINEPREFIX" wineserver -k 2>/dev/null || true

if [ -f fuzz/CMakeLists.txt ]; then
  step "Fuzz targets, briefly"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  bash scripts/fuzz.sh 20 || status=1
fi

echo
if [ "$status" = 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
exit $status
