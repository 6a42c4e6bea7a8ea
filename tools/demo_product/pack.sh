#!/usr/bin/env bash
# Packs the demo components into 7z archives and writes the component list the devserver serves.
#   pack.sh OUT_DIR STORE_EXE BASE_URL
# OUT_DIR/files/<name>.7z and OUT_DIR/responses/client_update.json ({"code":0,"data":{...}});
# BASE_URL may be the devserver placeholder {{https}} or {{http}}.
# PACK_WINDOWS_DIR=<dir> packs the Windows programs instead of the scripts: <dir>/<name>/*.exe
# (the Windows build's demo_product folder) take the place of the component's *.exe scripts, and
# setup_common.sh stays out; STORE_EXE is then the Windows NimbrelStore.exe.
set -euo pipefail
OUT=$(realpath -m "$1") STORE_EXE=$2 BASE_URL=$3
HERE=$(cd "$(dirname "$0")" && pwd)
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
mkdir -p "$OUT/files" "$OUT/responses"
entries=()
is_windows_program() { [ "$(head -c 2 "$1" 2>/dev/null)" = MZ ]; }
windows_programs() {  # name stage-dir: every script program replaced by its Windows build
  local name=$1 dir=$2 script base
  for script in "$HERE/$name"/*.exe; do
    base=$(basename "$script")
    if ! is_windows_program "$PACK_WINDOWS_DIR/$name/$base"; then
      echo "pack.sh: no Windows program $PACK_WINDOWS_DIR/$name/$base" >&2
      exit 1
    fi
    cp "$PACK_WINDOWS_DIR/$name/$base" "$dir/$base"
  done
  if [ -n "$(find "$dir" -name '*.sh' -print -quit)" ]; then
    echo "pack.sh: shell scripts left in the Windows $name component" >&2
    exit 1
  fi
}
if [ -n "${PACK_WINDOWS_DIR:-}" ]; then
  PACK_WINDOWS_DIR=$(realpath "$PACK_WINDOWS_DIR")
  is_windows_program "$STORE_EXE" || { echo "pack.sh: $STORE_EXE is no Windows program" >&2; exit 1; }
fi
pack() {  # name type
  local name=$1 type=$2 dir="$STAGE/$1"
  mkdir -p "$dir"
  cp -a "$HERE/$name"/. "$dir"/
  if [ -n "${PACK_WINDOWS_DIR:-}" ]; then
    windows_programs "$name" "$dir"
  else
    cp "$HERE/setup_common.sh" "$dir/"
  fi
  if [ "$name" = store ]; then cp "$STORE_EXE" "$dir/NimbrelStore.exe"; fi
  rm -f "$OUT/files/$name.7z"
  (cd "$dir" && 7zz a -t7z -m0=lzma2 -mx=${PACK_LEVEL:-5} "$OUT/files/$name.7z" . >/dev/null)
  local size md5 version
  size=$(stat -c %s "$OUT/files/$name.7z")
  md5=$(md5sum "$OUT/files/$name.7z" | awk '{print toupper($1)}')
  version=$(cat "$HERE/$name/VERSION")
  entries+=("{\"size\":$size,\"type\":$type,\"name\":\"$name\",\"url\":\"$BASE_URL/files/$name.7z\",\"md5\":\"$md5\",\"version\":\"$version\"}")
}
pack store 1
pack box 2
pack image 3
(IFS=,; echo "{\"code\":0,\"data\":{\"version\":\"$(cat "$HERE/store/VERSION")\",\"components\":[${entries[*]}]}}") > "$OUT/responses/client_update.json"
