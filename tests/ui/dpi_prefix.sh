#!/usr/bin/env bash
# Prepares a Wine prefix whose screen reports 144 DPI (1.5 pixels per point), and makes the
# wineserver write the registry to disk before the tests use it.
set -eu
prefix="$1"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../scripts/wine-run.sh"
GLW_WINEPREFIX="$prefix" "$run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f
WINEPREFIX="$prefix" wineserver -k 15 || true
WINEPREFIX="$prefix" wineserver -w || true
grep -q '"LogPixels"=dword:00000090' "$prefix/user.reg"
