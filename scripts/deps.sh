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
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
