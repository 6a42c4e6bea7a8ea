#!/usr/bin/env bash
# Installs every build, test and demo dependency. Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  cmake g++ make pkg-config ccache git clang-format \
  libcurl4-openssl-dev libssl-dev zlib1g-dev \
  libsqlite3-dev libsqlitecpp-dev sqlite3 \
  nlohmann-json3-dev libfmt-dev libarchive-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libcpp-httplib-dev \
  7zip nginx openssl curl aria2 procps \
  libegl-dev libegl-mesa0 \
  libcairo2-dev libpango1.0-dev libzip-dev libpugixml-dev libxcb1-dev libxcb-xtest0-dev \
  fonts-wqy-microhei xvfb xauth \
  >/dev/null
