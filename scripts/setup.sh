#!/usr/bin/env bash
# Installs every Debian package glintway builds, tests and benchmarks with.
# Safe to run again: apt skips what is already there.
set -euo pipefail

PACKAGES=(
  # toolchains and build
  build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  # Windows test runner and desktop for GUI checks
  wine wine64 xvfb xauth x11-utils xdotool imagemagick
  # libraries, both targets
  libgcrypt20-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libfmt-dev
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev libisal-dev libssl-dev
  python3 python3-cryptography libpng-dev
  # network stand-ins and test peers
  libcurl4-openssl-dev coturn openssl
  # media stand-ins and declarations
  libffmpeg-nvenc-dev libx11-dev libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-damage0-dev libxcb-randr0-dev
  libsdl2-dev libx265-dev libavcodec-dev libavutil-dev libpulse-dev fonts-dejavu-core
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# apt may find the dpkg lock held by another install: wait and retry.
apt_retry() {
  local i
  for i in $(seq 1 60); do
    if $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$@"; then return 0; fi
    echo "apt-get $1 failed (attempt $i); retrying in 5 s" >&2
    sleep 5
  done
  return 1
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(dpkg --print-foreign-architectures | grep -c i386)" = 0 ]; then
    $SUDO dpkg --add-architecture i386 || true
  fi
  apt_retry update -q
  apt_retry install -y -q --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
