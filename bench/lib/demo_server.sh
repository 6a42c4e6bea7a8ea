# Shared set-up of the install benches; source it after setting ROOT.
#
#   demo_server_start BUILD WORK PAYLOAD_MB [PACK_LEVEL]
#
# Checks the built programs, copies the demo product into WORK/demo with PAYLOAD_MB of random
# data in the store component, packs it into WORK/server, starts the devserver there (stopped and
# WORK removed when the script exits) and writes the tailored installer WORK/NimbrelInstaller.exe.
# Sets BIN, SERVER_PID and HTTPS_PORT, and exports what the installer and the setups read.

demo_server_start() {
  local build=$1 work=$2 payload_mb=$3 level=${4:-5} f devserver
  BIN=$build/bin
  devserver=$build/tools/devserver/devserver
  for f in "$BIN/NimbrelInstaller.exe" "$BIN/nimbrel-tailor" "$BIN/nimbrel-reg" "$devserver"; do
    [ -x "$f" ] || { echo "$f not found (build first)" >&2; exit 1; }
  done
  DEMO_WORK=$work
  SERVER_PID=
  trap demo_server_stop EXIT

  cp -a "$ROOT/tools/demo_product" "$work/demo"
  echo "making ${payload_mb} MiB of random payload..."
  head -c "$((payload_mb * 1024 * 1024))" /dev/urandom > "$work/demo/store/resources/payload.bin"
  mkdir -p "$work/server"
  PACK_LEVEL=$level bash "$work/demo/pack.sh" "$work/server" "$BIN/NimbrelStore.exe" '{{https}}' \
    >/dev/null
  "$devserver" --root "$work/server" --port 0 > "$work/devserver.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 100); do [ -s "$work/server/ports.json" ] && break; sleep 0.1; done
  [ -s "$work/server/ports.json" ] || { cat "$work/devserver.out" >&2; exit 1; }
  HTTPS_PORT=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["https"])' \
    "$work/server/ports.json")

  echo '{"channel_id":80000,"version":"5.1.0.2","pullup_type":0}' > "$work/install.json"
  "$BIN/nimbrel-tailor" embed --config "$work/install.json" --in "$BIN/NimbrelInstaller.exe" \
    --out "$work/NimbrelInstaller.exe" >/dev/null

  export NIMBREL_DEPLOYMENT=$work/server/deployment.json
  export NIMBREL_REG=$BIN/nimbrel-reg
  export PATH=$BIN:$PATH
}

demo_server_stop() {
  [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "${DEMO_WORK:?}"
}
