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
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
# Runs ctest, keeping its "N% tests passed, F tests failed out of T" line for the total.
run_ctest() {
  local rc=0
  "$@" 2>&1 | tee -a "$summary" || rc=1
  [ "${PIPESTATUS[0]}" = 0 ] || rc=1
  return $rc
}

step "Linux build and tests (ASan + UBSan)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
run_ctest ctest --preset linux -j "$jobs" || status=1

step "Thread sanitizer: ring, logger and the network layer's cancels"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs" --target app_tests net_tests
TSAN_OPTIONS="halt_on_error=1" run_ctest ctest --preset linux-tsan -L 'app|net' || status=1

step "Windows build and tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
if command -v xvfb-run >/dev/null; then
  run_ctest xvfb-run -a ctest --preset windows -j "$jobs" || status=1
else
  run_ctest ctest --preset windows -j "$jobs" || status=1
fi
WINEPREFIX="$GLW_WINEPREFIX" wineserver -k 2>/dev/null || true

if [ -f fuzz/CMakeLists.txt ]; then
  step "Fuzz targets, briefly"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  bash scripts/fuzz.sh 20 || status=1
fi

total=$(grep -Eo 'tests failed out of [0-9]+' "$summary" | awk '{s+=$5} END {print s+0}')
failed=$(grep -Eo '[0-9]+ tests failed out of' "$summary" | awk '{s+=$1} END {print s+0}')
echo
if [ "$status" = 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
echo "test suites: $((total - failed)) passed, $failed failed"
exit $status
