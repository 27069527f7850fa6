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
# the summary names every entry that needed that second try: each is a fault to find.
status=0
step() { echo; echo "=== [$(date -u +%H:%M:%S), ${SECONDS} s] $*"; }
summary=$(mktemp)
reports=$(mktemp -d)
trap 'rm -rf "$summary" "$reports"' EXIT
# run_ctest RUN BUILD_DIR TRIES [ENV=VALUE...] ctest ARGS...: runs the entries, then, with TRIES 2,
# once more those that failed. Keeps the last try's "N% tests passed, F tests failed out of T" line, which the
# summary adds up, and each GoogleTest program's report in reports/RUN/ (scripts/test_deadline.py
# names them after the entry and keeps a first try's report apart).
run_ctest() {
  local run=$1 dir=$2 tries=$3 rc=0 first
  shift 3
  mkdir -p "$reports/$run"
  first=$(mktemp)
  env GLW_TEST_REPORTS="$reports/$run" "$@" 2>&1 | tee "$first" || rc=1
  [ "${PIPESTATUS[0]}" = 0 ] || rc=1
  if [ "$rc" != 0 ] && [ "$tries" = 2 ] && [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
    echo "second try [$run]: $(cut -d: -f2 "$dir/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')" \
      | tee -a "$reports/second-tries.txt"
    rc=0
    env GLW_TEST_REPORTS="$reports/$run" "$@" --rerun-failed 2>&1 | tee -a "$summary" || rc=1
    [ "${PIPESTATUS[0]}" = 0 ] || rc=1
  else
    grep -E 'tests failed out of' "$first" >> "$summary" || true
  fi
  rm -f "$first"
  return $rc
}

# The four builds. Linux first, with every core; the others then build in the background, at
# the lowest priority, while the Linux tests run (those mostly wait on processes, X servers and
# sound servers, and a niced build yields the processor to them whenever they want it).
step "Configure"
configured=$(mktemp -d)
for preset in linux linux-tsan windows fuzz; do
  [ "$preset" != fuzz ] || [ -f fuzz/CMakeLists.txt ] || continue
  # Side by side: each mostly waits on the compiler checks of its own toolchain.
  (cmake --preset "$preset" >"$configured/$preset.log" 2>&1 || echo "$preset" >>"$configured/failed") &
done
wait
if [ -s "$configured/failed" ]; then
  for preset in $(cat "$configured/failed"); do cat "$configured/$preset.log"; echo "configuring $preset FAILED"; done
  exit 1
fi
rm -rf "$configured"
tsan_targets=(app_tests net_tests host_tests landing_tests audio_tests signal_tests edge_threads_tests viewer_tests)

step "Linux build (ASan + UBSan)"
cmake --build --preset linux -j "$jobs"

builds=$(mktemp -d)
background=
windows_lane=
trap 'for p in $background $windows_lane; do kill "$p" 2>/dev/null || true; done; rm -rf "$summary" "$reports" "$builds"' EXIT
(
  build_in_background() {
    local name=$1; shift
    local t0=$SECONDS
    if nice -n 19 "$@" >"$builds/$name.log" 2>&1; then echo ok >"$builds/$name.done"; else echo failed >"$builds/$name.done"; fi
    echo "$((SECONDS - t0))" >"$builds/$name.seconds"
  }
  # The Windows build is the largest and its tests the longest: it goes first.
  build_in_background windows cmake --build --preset windows -j "$jobs"
  build_in_background tsan cmake --build --preset linux-tsan -j "$jobs" --target "${tsan_targets[@]}"
  if [ -f fuzz/CMakeLists.txt ]; then build_in_background fuzz cmake --build --preset fuzz -j "$jobs"; fi
) &
background=$!
# wait_for_build NAME: waits for that background build; prints its output and fails if it failed.
wait_for_build() {
  while [ ! -f "$builds/$1.done" ]; do
    kill -0 "$background" 2>/dev/null || break
    sleep 1
  done
  echo "($1 build: $(cat "$builds/$1.seconds" 2>/dev/null || echo '?') s in the background)"
  if [ "$(cat "$builds/$1.done" 2>/dev/null)" != ok ]; then
    cat "$builds/$1.log"
    echo "the $1 build FAILED"
    return 1
  fi
}

step "Linux tests (ASan + UBSan)"
run_ctest linux build/linux 2 ctest --preset linux -j "$jobs" || status=1

windows_tests() {
  step "Windows tests under Wine"
  wait_for_build windows || return 1
  local rc=0
  if command -v xvfb-run >/dev/null; then
    run_ctest windows build/windows 2 xvfb-run -a ctest --preset windows -j "$jobs" || rc=1
  else
    run_ctest windows build/windows 2 ctest --preset windows -j "$jobs" || rc=1
  fi
  WINEPREFIX="$GLW_WINEPREFIX" wineserver -k 2>/dev/null || true
  return $rc
}

tsan_tests() {
  step "Thread sanitizer: ring, logger, the network layer's cancels, the host and the viewer threads"
  wait_for_build tsan || return 1
  local rc=0
  run_ctest tsan build/linux-tsan 1 TSAN_OPTIONS=halt_on_error=1 ctest --preset linux-tsan -j "$jobs" -L 'app|net|host' || rc=1
  run_ctest tsan build/linux-tsan 1 TSAN_OPTIONS=halt_on_error=1 ctest --preset linux-tsan -j "$jobs" -R '^viewer_tests$' || rc=1
  return $rc
}

# fuzz_runs [JOBS]: each fuzz target for 20 s, JOBS at once.
fuzz_runs() {
  [ -f fuzz/CMakeLists.txt ] || return 0
  step "Fuzz targets, briefly"
  wait_for_build fuzz || return 1
  GLW_JOBS="${1:-$jobs}" bash scripts/fuzz.sh 20
}

if [ "$jobs" -ge 6 ]; then
  # Cores to spare: the Windows entries, which mostly take turns at one Wine desktop, run beside
  # the thread-sanitizer and fuzz runs (fuzzing on half the cores). Their output follows those.
  windows_log=$(mktemp)
  windows_tests >"$windows_log" 2>&1 &
  windows_lane=$!
  tsan_tests || status=1
  fuzz_runs "$((jobs / 2))" || status=1
  wait "$windows_lane" || status=1
  cat "$windows_log"
  rm -f "$windows_log"
else
  windows_tests || status=1
  tsan_tests || status=1
  fuzz_runs || status=1
fi
wait "$background" || true

echo
step "Summary"
ctest_failed=$(grep -Eo '[0-9]+ tests failed out of' "$summary" | awk '{s+=$1} END {print s+0}')
counts=$(python3 scripts/test_summary.py "$reports" scripts/expected_skips.txt "$ctest_failed") || status=1
echo "$counts" | sed '$d'
if [ "$status" = 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
echo "$counts" | tail -n 1
exit $status
