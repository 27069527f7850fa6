#!/usr/bin/env bash
# Builds both targets and runs every test: Linux (ASan + UBSan), the thread-sanitizer
# run of the concurrent pieces, the Windows build under Wine, and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs="${GLW_JOBS:-$(nproc)}"  # GLW_JOBS: fewer on a shared machine
export GLW_WINEPREFIX="${GLW_WINEPREFIX:-$PWD/build/wineprefix}"
export GLW_SIGNAL="${GLW_SIGNAL:-http://127.0.0.1:9/}"  # never the real rendezvous service

# The whole-program and window tests drive real processes, X servers, Wine and sound servers
# side by side; on a loaded machine one can miss a deadline. A failed entry runs once more, and
# CTest's log shows both tries.
retry="--repeat until-pass:2"

status=0
step() { echo; echo "=== $*"; }
summary=$(mktemp)
reports=$(mktemp -d)
trap 'rm -rf "$summary" "$reports"' EXIT
# Runs ctest for one named run, keeping its "N% tests passed, F tests failed out of T" line and
# every test program's GoogleTest XML report (reports/<run>/), which the summary counts.
run_ctest() {
  local run=$1 rc=0
  shift
  mkdir -p "$reports/$run"
  GTEST_OUTPUT="xml:$reports/$run/" "$@" 2>&1 | tee -a "$summary" || rc=1
  [ "${PIPESTATUS[0]}" = 0 ] || rc=1
  return $rc
}

step "Linux build and tests (ASan + UBSan)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
run_ctest linux ctest --preset linux -j "$jobs" $retry || status=1

step "Thread sanitizer: ring, logger, the network layer's cancels, the host and the viewer threads"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs" --target app_tests net_tests host_tests landing_tests audio_tests signal_tests edge_threads_tests viewer_tests
TSAN_OPTIONS="halt_on_error=1" run_ctest tsan ctest --preset linux-tsan -L 'app|net|host' || status=1
TSAN_OPTIONS="halt_on_error=1" run_ctest tsan ctest --preset linux-tsan -R '^viewer_tests$' || status=1

step "Windows build and tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
if command -v xvfb-run >/dev/null; then
  run_ctest windows xvfb-run -a ctest --preset windows -j "$jobs" $retry || status=1
else
  run_ctest windows ctest --preset windows -j "$jobs" $retry || status=1
fi
WINEPREFIX="$GLW_WINEPREFIX" wineserver -k 2>/dev/null || true

if [ -f fuzz/CMakeLists.txt ]; then
  step "Fuzz targets, briefly"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  bash scripts/fuzz.sh 20 || status=1
fi

echo
step "Summary"
ctest_failed=$(grep -Eo '[0-9]+ tests failed out of' "$summary" | awk '{s+=$1} END {print s+0}')
counts=$(python3 scripts/test_summary.py "$reports" scripts/expected_skips.txt "$ctest_failed") || status=1
echo "$counts" | sed '$d'
if [ "$status" = 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
echo "$counts" | tail -n 1
exit $status
