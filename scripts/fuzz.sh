#!/usr/bin/env bash
# Runs every built fuzz target for the given number of seconds each (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
status=0
shopt -s nullglob
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds} s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    echo "$name FAILED:"; tail -40 "build/fuzz/$name.log"; status=1
  else
    grep -E '^(#[0-9]+ +DONE|Done)' "build/fuzz/$name.log" | tail -1 || true
  fi
done
exit $status
