#!/usr/bin/env bash
# Installs every build, test and demo dependency. Safe to run again: when every package is already
# installed it neither refreshes the package lists nor calls apt-get at all.
set -euo pipefail
PACKAGES=(
  cmake g++ make ninja-build pkg-config ccache git clang-format dpkg-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3
  nlohmann-json3-dev libfmt-dev libarchive-dev liblzma-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev
  7zip nginx openssl curl aria2 procps libarchive-tools
  libegl-dev libegl-mesa0
  libcairo2-dev libpango1.0-dev libzip-dev libpugixml-dev libxcb1-dev libxcb-xtest0-dev
  fonts-wqy-microhei xvfb xauth
  libglib2.0-dev libsystemd-dev systemd systemd-journal-remote dbus dbus-daemon dunst libnotify-bin
  openbox libpci-dev pci.ids libdrm-dev
  xclip
  clang libclang-rt-14-dev
)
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
