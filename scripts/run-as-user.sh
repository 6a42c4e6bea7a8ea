#!/usr/bin/env bash
# Runs a GoogleTest binary as an unprivileged user, the way the product is used, and fails (never
# skips) when that cannot be done.
#
#   run-as-user.sh [--tests N] SOURCE_DIR BUILD_DIR TEST_BINARY [test arguments...]
#
# --tests N: exactly N tests must run and pass (a renamed scenario must not go unnoticed);
# without it at least one must.
#
# As root it makes the system user $NIMBREL_TEST_USER (default nimbrel-e2e) when it is missing,
# gives it a private home and temporary folder (so every prefix a test makes is that user's own)
# and runs the binary as that user with a clean environment. When the source or build tree lies
# below a folder the user cannot enter (a checkout under /root), the test sees both trees at their
# own paths, read-only, inside a private mount namespace; no permission of the tree is changed.
# As any other user it simply runs the binary: that user is already unprivileged.
set -euo pipefail

fail() {
  echo "run-as-user: $*" >&2
  exit 1
}

expect=""
if [ "${1:-}" = "--tests" ]; then
  expect=$2
  shift 2
fi
[ $# -ge 3 ] || fail "usage: run-as-user.sh [--tests N] SOURCE_DIR BUILD_DIR TEST_BINARY [args...]"
src=$(realpath "$1")
build=$(realpath "$2")
binary=$(realpath "$3")
shift 3
[ -x "$binary" ] || fail "no test binary $binary"

# Checks the GoogleTest summary in $1: the expected number of tests ran, all passed, none skipped.
check_summary() {
  local log=$1 ran
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log" | tail -n 1)
  [ -n "$ran" ] || fail "no test summary"
  if [ -n "$expect" ]; then
    [ "$ran" -eq "$expect" ] || fail "$ran tests ran, $expect expected"
  else
    [ "$ran" -ge 1 ] || fail "no test ran"
  fi
  if grep -q '^\[  SKIPPED \]' "$log"; then fail "a test was skipped"; fi
  grep -q "^\[  PASSED  \] $ran test" "$log" || fail "not every test passed"
}

# Runs the test, keeps its output in $work/output.txt and checks the summary.
run_checked() {
  local rc=0
  "$@" 2>&1 | tee "$work/output.txt" || rc=$?
  [ "$rc" -eq 0 ] || fail "the tests failed (exit $rc)"
  check_summary "$work/output.txt"
}

if [ "$(id -u)" -ne 0 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  run_checked "$binary" "$@"
  exit 0
fi

user=${NIMBREL_TEST_USER:-nimbrel-e2e}
if ! id -u "$user" >/dev/null 2>&1; then
  # Two tests may get here at once; one of them creates the user.
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin "$user" 2>/dev/null || true
  id -u "$user" >/dev/null 2>&1 || fail "cannot create the user $user"
fi
uid=$(id -u "$user")
gid=$(id -g "$user")
[ "$uid" -ne 0 ] || fail "$user is root"

work=$(mktemp -d /tmp/nimbrel-as-user.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0711 "$work"
home="$work/home"
mkdir -m 0700 "$home" "$home/tmp"
chown -R "$uid:$gid" "$home"

as_user() {
  setpriv --reuid="$uid" --regid="$gid" --clear-groups --inh-caps=-all --no-new-privs -- "$@"
}

# The top-most folder on the way to $1 that the user cannot enter, if any.
blocked_folder() {
  local walk="" part
  local -a parts
  IFS=/ read -r -a parts <<<"${1#/}"
  for part in "${parts[@]}"; do
    [ -n "$part" ] || continue
    walk="$walk/$part"
    if ! as_user test -x "$walk"; then
      echo "$walk"
      return
    fi
  done
}

trees=("$src")
case "$build/" in "$src"/*) ;; *) trees+=("$build") ;; esac
case "$binary" in "$src"/* | "$build"/*) ;; *) trees+=("$(dirname "$binary")") ;; esac
blocked=()
for tree in "${trees[@]}"; do
  b=$(blocked_folder "$tree")
  if [ -n "$b" ]; then blocked+=("$b"); fi
done

environment=(env -i "PATH=/usr/local/bin:/usr/bin:/bin" "HOME=$home" "USER=$user" "LOGNAME=$user"
  "TMPDIR=$home/tmp" "LANG=C.UTF-8")
for name in TSAN_OPTIONS ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!name:-}" ]; then environment+=("$name=${!name}"); fi
done

if [ ${#blocked[@]} -eq 0 ]; then
  run_checked as_user "${environment[@]}" "$binary" "$@"
  exit 0
fi

# Inside a private mount namespace: each tree is held aside, an empty folder is laid over every
# blocked one, and the trees come back at their own paths, read-only.
command -v unshare >/dev/null || fail "the trees are not reachable by $user and unshare is missing"
mounts=$(
  i=0
  for tree in "${trees[@]}"; do
    printf 'mkdir %q && mount --rbind %q %q\n' "$work/hold$i" "$tree" "$work/hold$i"
    i=$((i + 1))
  done
  for b in $(printf '%s\n' "${blocked[@]}" | sort -u); do
    printf 'mount -t tmpfs -o mode=0755,size=1m nimbrel-as-user %q\n' "$b"
  done
  i=0
  for tree in "${trees[@]}"; do
    printf 'mkdir -p %q && mount --rbind %q %q && mount -o remount,bind,ro %q\n' \
      "$tree" "$work/hold$i" "$tree" "$tree"
    i=$((i + 1))
  done
)
run_checked unshare --mount --propagation private -- bash -c "set -euo pipefail
$mounts
exec setpriv --reuid=$uid --regid=$gid --clear-groups --inh-caps=-all --no-new-privs -- \"\$@\"" \
  as-user "${environment[@]}" "$binary" "$@"
