#!/usr/bin/env bash
# Fetches the LZMA SDK's C decoder (LzmaDec, Lzma2Dec and their helpers) and its x86-64 decoding
# loop (Asm/x86, MASM syntax: scripts/masm2gas.py translates it) from Debian's own 7zip source
# package, for the 7za plugin of both builds. The sources land in a cache folder named
# after the package version, so a machine fetches them once; a later run only prints the folder.
# Prints the folder (the SDK's C/ folder) on its last line; CMake takes it as NIMBREL_LZMA_SDK.
#
# apt reads a deb-src list made from the machine's own Debian entries, kept with its indexes in the
# cache (the system's apt configuration is not touched), as scripts/build-windows-libs.sh does.
set -euo pipefail
PKG=7zip
. "$(dirname "$0")/lib/debian-sources.sh"
CACHE_ROOT=${NIMBREL_LZMA_SDK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nimbrel-lzma-sdk}
# The files the plugin compiles; a fetched tree without them is not used.
NEEDED=(C/LzmaDec.c C/LzmaDec.h C/Lzma2Dec.c C/Lzma2Dec.h C/7zTypes.h C/Precomp.h C/Compiler.h
  C/7zWindows.h C/Bra86.c C/Bra.h C/CpuArch.h C/7zCrc.c C/7zCrc.h C/7zCrcOpt.c C/CpuArch.c)
# The assembler loop: a copy fetched before it was kept serves only when nothing newer can be had.
ASM=(Asm/x86/LzmaDecOpt.asm Asm/x86/7zAsm.asm)

log() { echo "== lzma sdk: $*" >&2; }

complete() {  # complete DIR [c-only]: the folder holds every needed file
  local f
  for f in "${NEEDED[@]}"; do [ -f "$1/$f" ] || return 1; done
  [ "${2:-}" = c-only ] && return 0
  for f in "${ASM[@]}"; do [ -f "$1/$f" ] || return 1; done
}

mkdir -p "$CACHE_ROOT/apt/lists/partial"
APT_DIR="$CACHE_ROOT/apt"
SOURCES="$APT_DIR/deb-src.sources"
write_deb_src_list "$SOURCES"
APT=(-o Dir::Etc::SourceList="$SOURCES" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache"
  -o APT::Sandbox::User=root -q)

# Offline, or without deb-src entries, the newest folder fetched before serves.
newest_cached() {
  local d kind
  for kind in all c-only; do
    for d in $(ls -1d "$CACHE_ROOT"/$PKG-* 2>/dev/null | sort -r -V); do
      if [ -f "$d/.complete" ] && complete "$d/src" $kind; then echo "$d/src/C"; return 0; fi
    done
  done
  return 1
}

if grep -q "deb-src" "$SOURCES" &&
  [ -z "$(find "$APT_DIR/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
  apt-get "${APT[@]}" update >"$APT_DIR/update.log" 2>&1 || log "apt-get update failed, old indexes kept"
fi
VERSIONS=$(apt-cache "${APT[@]}" showsrc "$PKG" 2>/dev/null | awk -v p="$PKG" '
  /^Package:/ { ok = ($2 == p) } ok && /^Version:/ { print $2 }' | sort -u | sort -r -V)
if [ -z "$VERSIONS" ]; then
  newest_cached && exit 0
  log "no source package $PKG in the indexes and nothing cached" && exit 1
fi

for v in $VERSIONS; do
  dir="$CACHE_ROOT/$PKG-$v"
  if [ -f "$dir/.complete" ] && { complete "$dir/src" || [ -f "$dir/.no-asm" ]; } &&
    complete "$dir/src" c-only; then
    echo "$dir/src/C"
    exit 0
  fi
done

WORK="$CACHE_ROOT/work.$$"
trap 'rm -rf "$WORK"' EXIT
for v in $VERSIONS; do
  rm -rf "$WORK" && mkdir -p "$WORK"
  if ! (cd "$WORK" && apt-get "${APT[@]}" source "$PKG=$v" >"$WORK/fetch.log" 2>&1); then
    log "$PKG $v could not be fetched, trying an older version"
    continue
  fi
  tree=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d | head -1)
  if ! complete "$tree" c-only; then
    log "$PKG $v lacks the decoder sources, trying an older version"
    continue
  fi
  dir="$CACHE_ROOT/$PKG-$v"
  rm -rf "$dir" && mkdir -p "$dir/src"
  # Only the SDK's C folder, its x86 decoding loop (and the licence) are kept.
  cp -r "$tree/C" "$dir/src/"
  if complete "$tree"; then
    mkdir -p "$dir/src/Asm/x86"
    cp "${ASM[@]/#/$tree/}" "$dir/src/Asm/x86/"
  else
    touch "$dir/.no-asm"  # this version has none: the C loop is used
  fi
  cp "$tree"/DOC/*.txt "$dir/src/" 2>/dev/null || true
  touch "$dir/.complete"
  echo "$dir/src/C"
  exit 0
done
newest_cached && exit 0
cat "$WORK/fetch.log" >&2 2>/dev/null || true
log "no version of $PKG could be fetched" && exit 1
