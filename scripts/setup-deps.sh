#!/usr/bin/env bash
# Installs the build, demo and test dependencies. Safe to run again: when every package asked for is
# already installed it neither refreshes the package lists nor calls apt-get at all.
#   scripts/setup-deps.sh            everything: builds, tests, sanitizers, fuzzing, benchmarks
#   scripts/setup-deps.sh --demo     what scripts/demo.sh builds and runs, nothing more
#   scripts/setup-deps.sh --demo --window   and a private X server for the demo's window
set -euo pipefail
# The demo's targets: compiler and build tools, the libraries they link, and what the demo runs.
# dpkg-dev unpacks the 7zip source package whose LZMA decoder the 7za plugin builds; python3
# translates its assembler decoding loop for GNU as.
DEMO_PACKAGES=(
  cmake g++ make ninja-build pkg-config dpkg-dev python3
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libsqlite3-dev libsqlitecpp-dev
  nlohmann-json3-dev libfmt-dev libarchive-dev liblzma-dev
  libcpp-httplib-dev
  libegl-dev
  libcairo2-dev libpango1.0-dev libglib2.0-dev libzip-dev libpugixml-dev libxcb1-dev
  libxcb-xtest0-dev
  libsystemd-dev libpci-dev pci.ids libdrm-dev
  # The skin package's pictures are drawn at build time and carry Chinese text.
  fonts-wqy-microhei
  # Configuring the tree defines the test and benchmark targets too (none of them is built).
  libgtest-dev libgmock-dev libbenchmark-dev
  # tools/demo_product/pack.sh packs the components with the 7-Zip command line.
  7zip
)
# The demo's window on a machine without a display.
WINDOW_PACKAGES=(xvfb)
# Everything else that scripts/test.sh and bench/run.sh use: format check, compiler cache, the
# end-to-end peers (nginx, a window manager, a notification daemon, the journal, the clipboard),
# the fuzzers' clang, the peer tools the benchmarks compare against, and debootstrap for the
# benchmark of a first run on a fresh machine.
TEST_PACKAGES=(
  ccache git clang-format sqlite3
  nginx openssl curl aria2 procps libarchive-tools
  libegl-mesa0 xauth
  systemd systemd-journal-remote dbus dbus-daemon dunst libnotify-bin
  openbox xclip
  clang libclang-rt-14-dev
  debootstrap
)
PACKAGES=()
if [ $# -eq 0 ]; then
  PACKAGES=("${DEMO_PACKAGES[@]}" "${WINDOW_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
fi
while [ $# -gt 0 ]; do
  case "$1" in
    --demo) PACKAGES+=("${DEMO_PACKAGES[@]}"); shift ;;
    --window) PACKAGES+=("${WINDOW_PACKAGES[@]}"); shift ;;
    *) echo "usage: scripts/setup-deps.sh [--demo] [--window]" >&2; exit 2 ;;
  esac
done
# One query for all: dpkg-query names the installed ones (and fails when any is unknown).
installed=" $(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$1 == "installed" { printf "%s ", $2 }' || true)"
missing=()
for pkg in "${PACKAGES[@]}"; do
  case "$installed" in *" $pkg "*) ;; *) missing+=("$pkg") ;; esac
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "== dependencies: all ${#PACKAGES[@]} packages installed"
  exit 0
fi
echo "== dependencies: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
