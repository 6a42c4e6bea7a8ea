#!/usr/bin/env bash
# png_to_ico.sh IN.png OUT.ico: an icon file holding the PNG as its one image (the form Windows
# Vista and later read), so the resource compiler can take the program icon as ICON.
set -euo pipefail
in=$1 out=$2
[ "$(head -c 8 "$in" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  { echo "png_to_ico: $in is not a PNG" >&2; exit 1; }
be32() { od -An -j "$1" -N4 -tx1 "$in" | tr -d ' \n'; }
width=$((16#$(be32 16))) height=$((16#$(be32 20)))
size=$(stat -c %s "$in")
# 256 and above are written as 0 in the directory entry.
dim() { if [ "$1" -ge 256 ]; then echo 0; else echo "$1"; fi; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
{
  le16 0; le16 1; le16 1                                   # reserved, type icon, one image
  printf "\\x$(printf %02x "$(dim "$width")")\\x$(printf %02x "$(dim "$height")")\\x00\\x00"
  le16 1; le16 32; le32 "$size"; le32 22                   # planes, bits, bytes, offset
  cat "$in"
} >"$out.tmp"
mv "$out.tmp" "$out"
