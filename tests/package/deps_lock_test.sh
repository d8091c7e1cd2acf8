#!/usr/bin/env bash
# Checks that scripts/deps.sh waits, and says so, while another apt holds its locks (as a fresh
# machine's daily update and upgrade do at first boot), instead of failing at once. The real
# apt-get and dpkg-query run against a throw-away package state (APT_CONFIG, DPKG_ADMINDIR) in
# which nothing is installed and no source is configured, so deps.sh tries to install
# everything and apt, once the locks are free, can only say that it knows no such package. A
# process of this test holds the list lock for a few seconds and the package lock a few
# seconds longer (fcntl locks, as apt takes them). Needs root (deps.sh runs apt-get through sudo otherwise).
# Usage: tests/package/deps_lock_test.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root"
  exit 77
fi
source "$source_dir/tests/package/checks.sh"
work=$(mktemp -d)
holder=
cleanup() {
  [ -n "$holder" ] && kill -TERM "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/dpkg/updates" "$work/dpkg/info" "$work/lists/partial" \
  "$work/cache/archives/partial" "$work/etc"
: >"$work/dpkg/status"
: >"$work/etc/sources.list"
cat >"$work/apt.conf" <<CONF
Dir::State::status "$work/dpkg/status";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
Dir::Etc::sourcelist "$work/etc/sources.list";
Dir::Etc::sourceparts "-";
Dir::Etc::preferencesparts "-";
Dir::Log "$work/log";
APT::Sandbox::User "root";
CONF
# Holds every lock given at once, as apt does, and lets them go one by one, SECONDS apart;
# writes "held" once it has them all.
python3 - 3 "$work/lists/lock" "$work/dpkg/lock-frontend" >"$work/holder.out" <<'PY' &
import fcntl, sys, time
seconds = float(sys.argv[1])
held = []
for path in sys.argv[2:]:
    held.append(open(path, "w"))
    fcntl.lockf(held[-1], fcntl.LOCK_EX)
print("held", flush=True)
for f in held:
    time.sleep(seconds)
    f.close()
PY
holder=$!
for _ in $(seq 100); do grep -q held "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
grep -q held "$work/holder.out" || { echo "FAIL: the lock holder did not start" >&2; exit 1; }
status=0
started=$(date +%s)
APT_CONFIG=$work/apt.conf DPKG_ADMINDIR=$work/dpkg "$source_dir/scripts/deps.sh" \
  >"$work/out" 2>"$work/err" || status=$?
took=$(($(date +%s) - started))
wait "$holder" || true
holder=
# It waited for both locks, said so once for each, and then reached apt's own verdict.
expect_same "what deps.sh says while apt is busy" \
"Installing missing packages: $(sed -n '/^packages=(/,/^)/p' "$source_dir/scripts/deps.sh" |
  sed -e '1d' -e '$d' | xargs)
deps.sh: another apt holds $work/lists/lock; waiting for it (up to 600 s)
deps.sh: another apt holds $work/dpkg/lock-frontend; waiting for it (up to 600 s)" \
  "$(cat "$work/out")"
expect_same "apt's verdict once the locks are free" "100
E: Unable to locate package cmake" "$status
$(grep -m 1 '^E: ' "$work/err")"
[ "$took" -ge 5 ] || fail "deps.sh did not wait for the locks (it took ${took} s)"
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "deps.sh waits for apt's locks (${took} s)"
