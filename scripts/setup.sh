#!/usr/bin/env bash
# Installs every Debian package glintway builds, tests and benchmarks with.
# Safe to run again: apt skips what is already there.
set -euo pipefail

PACKAGES=(
  # toolchains and build
  build-essential cmake ninja-build pkg-config ccache clang-16 libclang-rt-16-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  # Windows test runner and desktop for GUI checks; gdb shows where a hung test stood
  gdb wine wine64 xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick
  # libraries, both targets
  libgcrypt20-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libfmt-dev
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev libisal-dev libssl-dev
  python3 python3-cryptography libpng-dev
  # network stand-ins and test peers
  libcurl4-openssl-dev coturn openssl
  # network namespaces of the tests' own (a name server that never answers)
  iproute2
  # landing page in a real browser; sound through a private PulseAudio daemon
  chromium pulseaudio pulseaudio-utils
  # media stand-ins and declarations
  libffmpeg-nvenc-dev libx11-dev libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-damage0-dev libxcb-randr0-dev
  libsdl2-dev libx265-dev libavcodec-dev libavutil-dev libpulse-dev fonts-dejavu-core
  # GUI: source unpacking for ImGui, a CJK font for Chinese texts, GL for the Linux painter
  dpkg-dev fonts-droid-fallback libgl-dev
  # program windows, clipboard and tray stand-in: Xft for the classic menu, xclip and trayer for tests
  libxft-dev xclip trayer x11-xserver-utils
  # sound peer for the viewer's output tests (a private server with null sinks)
  pulseaudio pulseaudio-utils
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

# Dear ImGui 1.86 from Debian's source package, compiled into the project by cmake/imgui.cmake
# with our own imconfig (never Debian's prebuilt library). A private deb-src list keeps the
# machine's apt configuration untouched.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
IMGUI_VERSION="1.86+ds-1"
IMGUI_DIR="$ROOT/third_party/imgui"
if [ ! -f "$IMGUI_DIR/imgui.cpp" ]; then
  work="$ROOT/third_party/.apt-src"
  rm -rf "$work"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/unpack"
  # The deb-src line uses the archive this machine already installs from.
  mirror=$(awk '/^URIs:/ {u=$2} /^Suites:/ {for (i = 2; i <= NF; i++) if ($i == "bookworm") {print u; exit}}' \
             /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list)
  fi
  if [ -z "$mirror" ]; then
    echo "setup: no Debian bookworm archive in the apt sources; cannot fetch the ImGui source" >&2
    exit 1
  fi
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
    > "$work/sources.list"
  APT_PRIVATE=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
               -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
  # Everything lives in the private folders: no root needed for these two.
  for i in $(seq 1 10); do
    apt-get "${APT_PRIVATE[@]}" update -q && break
    echo "apt-get update (deb-src) failed (attempt $i); retrying in 5 s" >&2
    sleep 5
  done
  (cd "$work/unpack" && apt-get "${APT_PRIVATE[@]}" source -q "imgui=$IMGUI_VERSION")
  rm -rf "$IMGUI_DIR"
  mv "$work/unpack/imgui-1.86+ds" "$IMGUI_DIR"
  rm -rf "$work"
fi
echo "setup: ImGui source in $IMGUI_DIR"
