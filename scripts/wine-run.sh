#!/usr/bin/env bash
# Runs a Windows program under Wine in glintway's own prefix, creating the prefix on first use.
# CTest calls it as the cross-compiling emulator.
set -u
export WINEPREFIX="${GLW_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/glintway/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$WINE" wineboot --init >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A persistent wineserver makes later starts fast; it exits by itself 30 s after its last program.
# (The delay goes in the same word: "-p 30" would keep it, and Wine's helper processes, forever.)
wineserver -p30 >/dev/null 2>&1 || true
# Wine's helper processes (services.exe and friends) outlive the program and inherit its
# output handles; give the program files instead of our caller's pipes, so that a caller
# waiting for end-of-file (CTest) is not held until wineserver goes away.
# GoogleTest's report folder and the running test's note, as Windows paths: Wine shows the Unix
# root as drive Z:.
case "${GTEST_OUTPUT:-}" in
  xml:/*) export GTEST_OUTPUT="xml:Z:${GTEST_OUTPUT#xml:}" ;;
esac
case "${GLW_TEST_RUNNING:-}" in
  /*) export GLW_TEST_RUNNING="Z:$GLW_TEST_RUNNING" ;;
esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
started=$(date +%s%N)
"$WINE" "$@" >"$tmp/out" 2>"$tmp/err"
rc=$?
cat "$tmp/out"
cat "$tmp/err" >&2
# With Wine's own messages off, a program that Wine could not start ends without a word: say at
# least how it ended and how soon. The code is the low byte of a Windows status (66 is 0xC0000142,
# a library that failed to initialise).
if [ "$rc" != 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ]; then
  echo "wine-run: $1 ended with exit code $rc after $(( ($(date +%s%N) - started) / 1000000 )) ms and printed nothing" >&2
fi
# On a busy machine Wine now and then kills a test program with SIGKILL while it exits, after
# GoogleTest has printed its verdict. The verdict stands then; a kill before it stays a failure.
if [ "$rc" = 137 ] && grep -q '^\[  PASSED  \] [0-9]* tests\?\.' "$tmp/out" && ! grep -q '^\[  FAILED  \]' "$tmp/out"; then
  echo "wine-run: Wine killed the program after its tests had all passed; taking their verdict" >&2
  rc=0
fi
exit $rc
