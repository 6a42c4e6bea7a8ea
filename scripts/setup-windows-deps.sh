#!/usr/bin/env bash
# Installs what the Windows build needs: Debian's mingw-w64 cross compiler (posix threads), the
# GoogleTest sources it builds the test framework from, Wine to run the tests, and what
# scripts/build-windows-libs.sh needs to unpack and build Debian's source packages. Safe to run again: when every package is installed it calls no apt-get.
set -euo pipefail
PACKAGES=(
  cmake make googletest
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-tools libz-mingw-w64-dev
  wine64
  dpkg-dev gcc perl tcl xz-utils libfmt-dev nlohmann-json3-dev
)
installed=" $(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$1 == "installed" { printf "%s ", $2 }' || true)"
missing=()
for pkg in "${PACKAGES[@]}"; do
  case "$installed" in *" $pkg "*) ;; *) missing+=("$pkg") ;; esac
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "== windows dependencies: all ${#PACKAGES[@]} packages installed"
  exit 0
fi
echo "== windows dependencies: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
