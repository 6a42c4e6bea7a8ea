#!/usr/bin/env bash
# Packs the demo components into 7z archives and writes the component list the devserver serves.
#   pack.sh OUT_DIR STORE_EXE BASE_URL
# OUT_DIR/files/<name>.7z and OUT_DIR/responses/client_update.json ({"code":0,"data":{...}});
# BASE_URL may be the devserver placeholder {{https}} or {{http}}.
set -euo pipefail
OUT=$(realpath -m "$1") STORE_EXE=$2 BASE_URL=$3
HERE=$(cd "$(dirname "$0")" && pwd)
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
mkdir -p "$OUT/files" "$OUT/responses"
entries=()
pack() {  # name type
  local name=$1 type=$2 dir="$STAGE/$1"
  mkdir -p "$dir"
  cp -a "$HERE/$name"/. "$dir"/
  cp "$HERE/setup_common.sh" "$dir/"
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
