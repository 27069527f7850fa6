#!/usr/bin/env bash
# Prepares a Wine prefix whose Direct3D reports an AMD adapter (Radeon RX 480, 1002:67df), and
# makes the wineserver write the registry to disk before the tests use it.
set -eu
prefix="$1"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../scripts/wine-run.sh"
key='HKCU\Software\Wine\Direct3D'
GLW_WINEPREFIX="$prefix" "$run" reg add "$key" /v VideoPciVendorID /t REG_DWORD /d 0x1002 /f
GLW_WINEPREFIX="$prefix" "$run" reg add "$key" /v VideoPciDeviceID /t REG_DWORD /d 0x67df /f
WINEPREFIX="$prefix" wineserver -k 15 || true
WINEPREFIX="$prefix" wineserver -w || true
grep -q '"VideoPciVendorID"=dword:00001002' "$prefix/user.reg"
