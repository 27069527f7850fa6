#!/usr/bin/env bash
# Runs every built fuzz target for the given number of seconds each (default 20), as many at
# once as there are cores (GLW_JOBS to choose).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
jobs="${GLW_JOBS:-$(nproc)}"
shopt -s nullglob

fuzz_one() {
  local target=$1 seconds=$2 name corpus seeds=()
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    echo "$name FAILED:"; tail -40 "build/fuzz/$name.log"; return 1
  fi
  echo "$name for ${seconds} s: $(grep -E '^(#[0-9]+ +DONE|Done)' "build/fuzz/$name.log" | tail -1 || true)"
}
export -f fuzz_one

targets=(build/fuzz/fuzz/*_fuzz)
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets built"; exit 1; }
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$seconds"
