#!/usr/bin/env bash
# Every side-by-side comparison in one go, ending with a table of ratios (ours / peer) and the
# goal each ratio is held to.
#
#   bench/run.sh [--quick]
#
# Builds what the comparisons run into BUILD_DIR (default build, as scripts/demo.sh does), then
# runs teemo_bench.sh (download, download-and-verify, plain and per-connection-limited links),
# sevenzip_bench.sh (extraction), installer_rss.sh (peak memory of a 1 GiB install) and
# demo_bench.sh (the whole demo install against a shell script), then, as root with debootstrap,
# first_run_bench.sh (scripts/demo.sh on a fresh Debian 12 root, two cores). --quick makes every
# file smaller, runs each side once and leaves out the first run: for trying the scripts, not for
# figures. On a busy machine the wall-clock ratios are noise; run it on an otherwise idle machine.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
QUICK=0
[ "${1:-}" = --quick ] && QUICK=1
if [ "$QUICK" = 1 ]; then
  DOWNLOAD_MB=64 EXTRACT_MB=60 INSTALL_MB=64 DEMO_MB=32 RUNS=1 SMALL_FILES=5000
else
  DOWNLOAD_MB=1024 EXTRACT_MB=500 INSTALL_MB=1024 DEMO_MB=256 RUNS=${RUNS:-5}
  SMALL_FILES=${SMALL_FILES:-100000}
fi
export RUNS SMALL_FILES

echo "== building the programs the comparisons run ($BUILD)"
BUILD_DIR=$BUILD BUILD_TARGETS="NimbrelInstaller sevenzip_plugin devserver nimbrel-tailor \
nimbrel-reg fake_store teemo_fetch sevenzip_bench" JOBS=${JOBS:-$(nproc)} \
  bash "$ROOT/scripts/build.sh" >/dev/null
find_bin() { find "$BUILD" -type f -name "$1" -perm -u+x | head -n1; }

RESULTS=$(mktemp "${TMPDIR:-/tmp}/bench_results.XXXXXX")
trap 'rm -f "$RESULTS" "$RESULTS.7z"' EXIT
export BENCH_RESULTS=$RESULTS

echo "== download (${DOWNLOAD_MB} MiB)"
TEEMO_FETCH_BIN=$(find_bin teemo_fetch) bash "$ROOT/bench/teemo_bench.sh" "$BUILD" "$DOWNLOAD_MB"
echo "== extraction (${EXTRACT_MB} MB of mixed files)"
# It prints "NAME OURS PEER RATIO" lines; they go into the table as they are.
SEVENZIP_BENCH_BIN=$(find_bin sevenzip_bench) \
  bash "$ROOT/bench/sevenzip_bench.sh" "$BUILD" "$EXTRACT_MB" | tee "$RESULTS.7z"
awk 'NF == 4 && $1 ~ /^extract_/ && $3 != "-" { printf "=%s\t%s\t%s\n", $1, $2, $3 }
     NF == 4 && $1 ~ /^extract_.*_peak_rss_kib$/ { printf "~%s\t%s\n", $1, $2 }' \
  "$RESULTS.7z" >> "$RESULTS"
echo "== installer peak memory (${INSTALL_MB} MiB store archive)"
bash "$ROOT/bench/installer_rss.sh" "$BUILD" "$INSTALL_MB"
echo "== demo install (${DEMO_MB} MiB payload)"
bash "$ROOT/bench/demo_bench.sh" "$BUILD" "$DEMO_MB"
echo "== scripts/demo.sh on a fresh machine (2 cores)"
if [ "$QUICK" = 0 ] && [ "$(id -u)" = 0 ] && command -v debootstrap >/dev/null; then
  bash "$ROOT/bench/first_run_bench.sh" || echo "(not measured)"
else
  echo "(not measured: needs root and debootstrap, and a full run)"
fi

# The table: "ours / peer" from the recorded best (demo: median) seconds of each named run;
# "max(a|b)" takes the slower of two runs, the bound a combined job cannot beat.
echo
python3 - "$RESULTS" <<'PY'
import sys
rows = {}
direct = []  # comparisons measured side by side by the script itself: "=name ours peer"
peaks = []  # the plugin's peak resident memory per archive: "~name kib"
for line in open(sys.argv[1], encoding="utf-8"):
    parts = line.rstrip("\n").split("\t")
    if parts[0].startswith("="):
        direct.append((parts[0][1:], float(parts[1]), float(parts[2])))
    elif parts[0].startswith("~"):
        peaks.append((parts[0][1:], float(parts[1]) / 1024))
    elif len(parts) >= 2:
        rows[parts[0]] = [float(x) for x in parts[1:]]

def secs(name):
    if "|" in name:
        values = [secs(n) for n in name.split("|")]
        return None if None in values else max(values)
    return rows[name][0] if name in rows else None

T = "teemo -t 4"
comparisons = [
    ("download vs aria2c -x4 -s4", f"{T} (no MD5)", "aria2c -x4 -s4", None),
    ("download vs curl", f"{T} (no MD5)", "curl", None),
    ("download vs dd (disk write)", f"{T} (no MD5)", "dd oflag=dsync (disk write)", None),
    ("download+verify vs max(download, md5sum)", f"{T} (with MD5)",
     f"{T} (no MD5)|md5sum alone (reference)", 1.05),
    ("limited: download vs aria2c", f"{T}, limited, no MD5", "aria2c -x4 -s4, limited", None),
    ("limited: download vs curl", f"{T}, limited, no MD5", "curl, limited", None),
    ("limited: download+verify vs max(download, md5sum)", f"{T}, limited",
     f"{T}, limited, no MD5|md5sum alone (reference)", 1.05),
    ("demo install vs shell script", "demo installer", "demo shell", 0.8),
]
print(f"{'comparison':52} {'ours s':>8} {'peer s':>8} {'ratio':>6}  goal")
for label, ours, peer, goal in comparisons:
    a, b = secs(ours), secs(peer)
    if a is None or b is None:
        print(f"{label:52} {'-':>8} {'-':>8} {'-':>6}  (not measured)")
        continue
    ratio = a / b if b > 0 else float("inf")
    verdict = "" if goal is None else (f"<= {goal:.2f} " + ("met" if ratio <= goal else "MISSED"))
    print(f"{label:52} {a:8.2f} {b:8.2f} {ratio:6.2f}  {verdict}")
extract_goals = {"extract_ms64m_vs_7zz_mmt1": 0.6, "extract_ms64m_vs_7zz": 1.0,
                 "extract_default_vs_7zz": 0.9, "extract_single_vs_7zz_mmt1": 0.9,
                 "extract_small_vs_7zz": 0.8, "extract_mmt4_vs_7zz": 0.7}
for name, a, b in direct:
    ratio = a / b if b > 0 else float("inf")
    goal = extract_goals.get(name)
    verdict = "" if goal is None else (f"<= {goal:.2f} " + ("met" if ratio <= goal else "MISSED"))
    print(f"{name:52} {a:8.2f} {b:8.2f} {ratio:6.2f}  {verdict}")
if "first run" in rows:
    total, apt, configure, build, demo = rows["first run"]
    verdict = "<= 1.00 " + ("met" if total <= 300 else "MISSED")
    print(f"{'scripts/demo.sh on a fresh machine vs 5 min':52} {total:8.2f} {300:8.2f} "
          f"{total / 300:6.2f}  {verdict}")
    print(f"  apt {apt:.1f} s, configure {configure:.1f} s, build {build:.1f} s, demo {demo:.1f} s")
RSS_GOAL_MIB = 80
for name, mib in peaks:
    verdict = f"<= {RSS_GOAL_MIB} MiB " + ("met" if mib <= RSS_GOAL_MIB else "MISSED")
    print(f"{name.replace('_kib', '_mib'):52} {mib:8.1f} {'-':>8} {'-':>6}  {verdict}")
if "installer install" in rows:
    wall, _, rss = rows["installer install"]
    print(f"silent install of the large store archive: {wall:.2f} s, installer peak RSS {rss:.1f} MiB")
PY
