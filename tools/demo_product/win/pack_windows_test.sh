#!/usr/bin/env bash
# pack.sh with PACK_WINDOWS_DIR: the archives hold the Windows programs (PE files), the VERSION
# files and payloads, and no shell script; a missing program stops the packing.
#   pack_windows_test.sh DEMO_WINDOWS_DIR STORE_EXE
set -euo pipefail
WIN_DIR=$1 STORE_EXE=$2
PACK=$(cd "$(dirname "$0")/.." && pwd)/pack.sh
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

PACK_LEVEL=1 PACK_WINDOWS_DIR=$WIN_DIR "$PACK" "$TMP/out" "$STORE_EXE" '{{https}}'

expect_files() {  # archive file...
  local archive=$1 listing
  shift
  listing=$(7zz l -slt "$TMP/out/files/$archive" | sed -n 's/^Path = //p')
  for f in "$@"; do
    grep -qxF "$f" <<<"$listing" || fail "$archive lacks $f"
  done
  if grep -q '\.sh$' <<<"$listing"; then fail "$archive holds a shell script"; fi
  for f in $(grep '\.exe$' <<<"$listing"); do
    [ "$(7zz e -so "$TMP/out/files/$archive" "$f" 2>/dev/null | head -c 2)" = MZ ] ||
      fail "$archive: $f is no Windows program"
  done
}
expect_files store.7z Setup.exe Uninstall.exe NimbrelLauncher.exe Nimbrel.exe NimbrelStore.exe \
  VERSION resources/icon/apk.ico
expect_files box.7z Setup.exe VERSION
expect_files image.7z Setup.exe VERSION
for name in box image; do
  7zz l -slt "$TMP/out/files/$name.7z" | grep -q '^Path = payload/' || fail "$name.7z lacks its payload"
done
for name in store box image; do
  grep -q "\"name\":\"$name\"" "$TMP/out/responses/client_update.json" ||
    fail "component list lacks $name"
done

# A Windows folder without the launcher: no archives from half the programs.
mkdir -p "$TMP/partial"
cp -r "$WIN_DIR"/. "$TMP/partial"/
rm "$TMP/partial/store/NimbrelLauncher.exe"
if PACK_LEVEL=1 PACK_WINDOWS_DIR=$TMP/partial "$PACK" "$TMP/out2" "$STORE_EXE" x 2>"$TMP/err"; then
  fail "packing without NimbrelLauncher.exe succeeded"
fi
grep -q NimbrelLauncher.exe "$TMP/err" || fail "no word of the missing launcher: $(cat "$TMP/err")"
echo "pack_windows_test: ok"
