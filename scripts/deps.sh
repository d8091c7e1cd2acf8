#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing.
# Quiet when everything is present; runs `apt-get update` only when something must be installed.
set -euo pipefail
packages=(
  cmake make g++ pkg-config clang-14 libclang-rt-14-dev
  libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libgtest-dev libcpp-httplib-dev libsimdjson-dev libssl-dev ca-certificates openssl
  util-linux tinyproxy-bin curl python3 valgrind dpkg-dev clang-format-14
)
# Extra groups are named by the caller, e.g. `scripts/deps.sh windows`.
for group in "$@"; do
  case "$group" in
    windows) packages+=(g++-mingw-w64-x86-64-posix wine64) ;;
    package) packages+=(zip binutils gzip file groff-base lintian systemd iproute2 procps
                       wixl msitools osslsigncode softhsm2 libengine-pkcs11-openssl gnupg
                       apt-utils) ;;
    bench) packages+=(curl time python3 linux-perf nginx-light openssl) ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# Another apt (a fresh machine's daily update and upgrade, at first boot) may hold apt's locks:
# waited for, up to lock_timeout seconds, with a line saying so. apt waits for the package lock
# itself (DPkg::Lock::Timeout); for the package lists' lock `apt-get update` has no such wait,
# so it is waited for here. Where the locks are comes from apt's own configuration.
lock_timeout=600
eval "$(apt-config shell lists_dir Dir::State::Lists/d status_file Dir::State::status/f)"
lists_lock=${lists_dir%/}/lock
frontend_lock=$(dirname "$status_file")/lock-frontend
# is_locked FILE: whether another process holds FILE's lock (apt takes fcntl locks; the probe
# takes it for an instant when it is free, as apt itself would). Without python3, as on a
# machine this script has not yet run on, nothing is seen held and apt's own answer decides.
is_locked() {
  command -v python3 >/dev/null || return 1
  "${sudo_cmd[@]}" python3 -c 'import fcntl, sys
try:
    with open(sys.argv[1], "a") as f:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
except BlockingIOError:
    sys.exit(0)
sys.exit(1)' "$1" 2>/dev/null
}
said=()
# waiting LOCK: says, once for each lock, that another apt holds it.
waiting() {
  [[ " ${said[*]} " == *" $1 "* ]] && return 0
  said+=("$1")
  echo "deps.sh: another apt holds $1; waiting for it (up to $lock_timeout s)"
}
deadline=$((SECONDS + lock_timeout))
while is_locked "$lists_lock" && [ "$SECONDS" -lt "$deadline" ]; do
  waiting "$lists_lock"
  sleep 0.5
done
# Asked again while apt says the lock is another's: it may be taken between the look and
# apt's own attempt.
update_err=$(mktemp)
trap 'rm -f "$update_err"' EXIT
until "${sudo_cmd[@]}" apt-get update -qq 2>"$update_err"; do
  if grep -qF "Could not get lock $lists_lock" "$update_err" && [ "$SECONDS" -lt "$deadline" ]; then
    waiting "$lists_lock"
    sleep 1
    continue
  fi
  cat "$update_err" >&2
  exit 1
done
cat "$update_err" >&2
! is_locked "$frontend_lock" || waiting "$frontend_lock"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o "DPkg::Lock::Timeout=$lock_timeout" \
  install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
