# Shared by the demo components' Setup.exe scripts (sourced). The installer starts Setup.exe in
# the unpacked component folder with: --install "1" --no-create-desktop-link "1"
# [--no-create-service ""] --no-create-start-menu-link "1".
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
NO_SERVICE=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-create-service) NO_SERVICE=1; shift 2 ;;
    --install|--no-create-desktop-link|--no-create-start-menu-link) shift 2 ;;
    *) echo "Setup.exe: unknown option $1" >&2; exit 87 ;;
  esac
done

REG=${NIMBREL_REG:-nimbrel-reg}
PREFIX=${NIMBREL_PREFIX:?NIMBREL_PREFIX must name the prefix}

# A Windows path as a host path (any drive letter of the prefix).
host_path() {
  local p=${1//\\//}
  case "$p" in
    [Cc]:/*) echo "$PREFIX/drive_c/${p:3}" ;;
    *) "$REG" hostpath "$1" || { echo "Setup.exe: unsupported drive in $1" >&2; exit 3; } ;;
  esac
}

reg_value() {  # hive\key value-name -> data (REG_SZ), empty when missing
  "$REG" query "$1" /v "$2" 2>/dev/null | awk -v n="$2" '$1 == n { $1=""; $2=""; sub(/^  */, ""); print; exit }'
}

install_path() {
  local p
  p=$(reg_value 'HKLM\SOFTWARE\Zedmont\Nimbrel' InstallPath)
  [ -n "$p" ] || p='C:\Program Files\Zedmont\Nimbrel'
  echo "$p"
}

copy_payload() {  # source-dir destination-host-dir
  mkdir -p "$2"
  cp -a "$1"/. "$2"/
}
