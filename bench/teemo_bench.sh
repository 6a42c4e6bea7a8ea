#!/usr/bin/env bash
# Download speed and peak memory of the teemo kit against `aria2c -x4 -s4` and `curl`, on a
# file served by a private nginx on loopback.
#
#   bench/teemo_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Builds teemo_fetch in BUILD_DIR (default build-bench) unless TEEMO_FETCH_BIN names one, makes
# SIZE_MB (default 1024) of random data, starts nginx with its own configuration under a
# temporary folder, and runs every tool RUNS times (default 3). Prints the best and mean wall
# time, the throughput of the best run, the CPU time (user + sys) of the best run and the peak RSS
# of each tool; every output is checked against the source's MD5. On a busy machine the CPU time
# is the steadier figure.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-bench}
SIZE_MB=${2:-1024}
RUNS=${RUNS:-3}
THREADS=${THREADS:-4}
for tool in nginx aria2c curl md5sum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
NGINX=$(command -v nginx)

if [ -z "${TEEMO_FETCH_BIN:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target teemo_fetch -j2 >/dev/null
  TEEMO_FETCH_BIN=$(find "$BUILD" -type f -name teemo_fetch -perm -u+x | head -n1)
fi
[ -x "$TEEMO_FETCH_BIN" ] || { echo "teemo_fetch not built" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/teemo_bench.XXXXXX")
cleanup() {
  if [ -f "$WORK/nginx.pid" ]; then kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
chmod 755 "$WORK"
mkdir -p "$WORK/www" "$WORK/out" "$WORK/tmp"
echo "making ${SIZE_MB} MiB of random data..."
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom > "$WORK/www/big.bin"
chmod 644 "$WORK/www/big.bin"
SOURCE_MD5=$(md5sum "$WORK/www/big.bin" | cut -d' ' -f1)

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
PORT=$(free_port)
RATED_PORT=$(free_port)
RATE=${RATE:-25m}
cat > "$WORK/nginx.conf" <<CONF
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/tmp/body;
  proxy_temp_path $WORK/tmp/proxy;
  fastcgi_temp_path $WORK/tmp/fastcgi;
  uwsgi_temp_path $WORK/tmp/uwsgi;
  scgi_temp_path $WORK/tmp/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
  }
  # Every connection capped, as a CDN edge does: parallel slices must add up.
  server {
    listen 127.0.0.1:$RATED_PORT;
    root $WORK/www;
    limit_rate $RATE;
  }
}
CONF
"$NGINX" -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/error.log"
URL="http://127.0.0.1:$PORT/big.bin"
RATED_URL="http://127.0.0.1:$RATED_PORT/big.bin"
for _ in $(seq 50); do curl -sfI "$URL" >/dev/null && break; sleep 0.1; done

# run NAME OUTPUT COMMAND...: times RUNS runs, checks the output (none when OUTPUT is "-"),
# prints one result line.
run() {
  local name=$1 out=$2
  shift 2
  local times=() rss=0
  for i in $(seq "$RUNS"); do
    [ "$out" = - ] || rm -f "$out" "$out".*
    /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>&1 || {
      echo "$name failed" >&2; cat "$WORK/time.txt" >&2; exit 1; }
    read -r secs kib user sys < "$WORK/time.txt"
    times+=("$secs $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')")
    [ "$kib" -gt "$rss" ] && rss=$kib
    if [ "$out" != - ] && [ "$i" = 1 ] &&
       [ "$(md5sum "$out" | cut -d' ' -f1)" != "$SOURCE_MD5" ]; then
      echo "$name produced a wrong file" >&2; exit 1
    fi
  done
  printf '%s\n' "${times[@]}" | awk -v name="$name" -v mb="$SIZE_MB" -v rss="$rss" \
      -v results="${BENCH_RESULTS:-}" '
    { sum += $1; if (NR == 1 || $1 < best) { best = $1; cpu = $2 } }
    END { printf "%-28s best %6.2f s  mean %6.2f s  %6.0f MiB/s  cpu %5.2f s  peak RSS %5.1f MiB\n",
                 name, best, sum / NR, (best > 0 ? mb / best : 0), cpu, rss / 1024
          # bench/run.sh collects "name<TAB>best seconds<TAB>cpu seconds<TAB>peak RSS MiB".
          if (results != "")
            printf "%s\t%.3f\t%.3f\t%.1f\n", name, best, cpu, rss / 1024 >> results }'
}

echo "file ${SIZE_MB} MiB, ${RUNS} runs each, $(nproc) cores"
run "teemo -t $THREADS (with MD5)" "$WORK/out/teemo.bin" \
  "$TEEMO_FETCH_BIN" -t "$THREADS" "$URL" "$WORK/out/teemo.bin"
run "teemo -t $THREADS (no MD5)" "$WORK/out/teemo.bin" \
  "$TEEMO_FETCH_BIN" -t "$THREADS" --no-md5 "$URL" "$WORK/out/teemo.bin"
run "aria2c -x4 -s4" "$WORK/out/aria.bin" \
  aria2c -x4 -s4 -q --allow-overwrite=true --auto-file-renaming=false \
    -d "$WORK/out" -o aria.bin "$URL"
run "curl" "$WORK/out/curl.bin" curl -sf -o "$WORK/out/curl.bin" "$URL"
run "md5sum alone (reference)" - md5sum "$WORK/www/big.bin"
run "dd oflag=dsync (disk write)" "$WORK/out/dd.bin" \
  dd if="$WORK/www/big.bin" of="$WORK/out/dd.bin" bs=4M oflag=dsync

echo "each connection limited to $RATE bytes/s:"
run "teemo -t $THREADS, limited" "$WORK/out/teemo.bin" \
  "$TEEMO_FETCH_BIN" -t "$THREADS" "$RATED_URL" "$WORK/out/teemo.bin"
run "teemo -t $THREADS, limited, no MD5" "$WORK/out/teemo.bin" \
  "$TEEMO_FETCH_BIN" -t "$THREADS" --no-md5 "$RATED_URL" "$WORK/out/teemo.bin"
run "aria2c -x4 -s4, limited" "$WORK/out/aria.bin" \
  aria2c -x4 -s4 -q --allow-overwrite=true --auto-file-renaming=false \
    -d "$WORK/out" -o aria.bin "$RATED_URL"
run "curl, limited" "$WORK/out/curl.bin" curl -sf -o "$WORK/out/curl.bin" "$RATED_URL"
