#!/usr/bin/env bash
# Builds the packages into OUT_DIR from builds that already exist:
#   halvix-agent_VERSION_ARCH.deb                 the Linux agent (BUILD_DIR/halvix-agent)
#                                                 and its man page (BUILD_DIR/halvix-agent.8)
#   halvix-agent-VERSION-windows-x86_64.zip       the Windows agent (WINDOWS_EXE)
#   halvix-agent-VERSION-x64.msi                  the same files as the zip, as an installer
# All carry the same agent.conf.example, printed by BUILD_DIR/halvix-example-config, and the
# version in BUILD_DIR/version (the project version, written there by CMake). The .deb also
# carries the systemd unit (printed by BUILD_DIR/halvix-systemd-unit, the code of
# `service install`), the notices of every component compiled in (scripts/copyright.py), its
# changelog, lintian overrides with their reasons and md5sums; the zip and the installer carry
# those notices for the Windows executable as LICENSES.txt. Each package has its bill of
# materials (SPDX 2.3 JSON, halvix-agent.spdx.json), made from the same facts as the notices.
# File times and the signing time come from SOURCE_DATE_EPOCH (default: the last commit), so a
# rebuild of the same sources gives the same bytes. Prints the three paths unless QUIET is set.
#
# Signing: with HALVIX_SIGN_KEY (a PEM private key) and HALVIX_SIGN_CERT (its PEM certificate,
# then any intermediate certificates) the Windows executable and the installer are signed with
# Authenticode (SHA-256); HALVIX_SIGN_PASSWORD_FILE names a file holding the key's passphrase,
# and HALVIX_SIGN_TIMESTAMP_URL an RFC 3161 time-stamping service whose countersignature keeps
# the signature valid after the certificate expires (and makes each signing differ); a signed
# build without one says so. A key kept in a token or HSM is named by its PKCS#11 URI in
# HALVIX_SIGN_KEY (pkcs11:token=...;object=...;type=private) with HALVIX_SIGN_PKCS11_MODULE,
# the token's PKCS#11 module; the passphrase file then holds the token's PIN. Without a key and
# certificate both stay unsigned, and the output says so.
# Usage: scripts/package.sh BUILD_DIR WINDOWS_EXE OUT_DIR
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 BUILD_DIR WINDOWS_EXE OUT_DIR" >&2
  exit 2
fi
build=$(realpath "$1")
windows_exe=$(realpath "$2")
out=$(realpath -m "$3")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
packaging=$source_dir/packaging

# The version and the man page come from the build, which made both from the project version.
version=$(cat "$build/version" 2>/dev/null || true)
[ -n "$version" ] || { echo "package.sh: no version in $build/version (configure first)" >&2; exit 1; }
arch=$(dpkg --print-architecture)
: "${SOURCE_DATE_EPOCH:=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 0)}"
export SOURCE_DATE_EPOCH
umask 022

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Authenticode signing of the Windows executable and installer, when a key is given.
signing=
if [ -n "${HALVIX_SIGN_KEY:-}" ] && [ -n "${HALVIX_SIGN_CERT:-}" ]; then
  signing=1
elif [ -n "${HALVIX_SIGN_KEY:-}${HALVIX_SIGN_CERT:-}" ]; then
  echo "package.sh: HALVIX_SIGN_KEY and HALVIX_SIGN_CERT go together: set both or neither" >&2
  exit 1
else
  echo "package.sh: HALVIX_SIGN_KEY and HALVIX_SIGN_CERT are not set:" \
    "halvix-agent.exe and the installer are NOT signed" >&2
fi
# A key in a token or HSM: HALVIX_SIGN_KEY is its PKCS#11 URI (RFC 7512), reached through the
# token's PKCS#11 module with OpenSSL's pkcs11 engine (libengine-pkcs11-openssl, or
# HALVIX_SIGN_PKCS11_ENGINE); HALVIX_SIGN_PASSWORD_FILE then holds the token's PIN.
pkcs11_key=
[[ "${HALVIX_SIGN_KEY:-}" != pkcs11:* ]] || pkcs11_key=1
if { [ -n "$pkcs11_key" ] && [ -z "${HALVIX_SIGN_PKCS11_MODULE:-}" ]; } ||
   { [ -z "$pkcs11_key" ] && [ -n "${HALVIX_SIGN_PKCS11_MODULE:-}" ]; }; then
  echo "package.sh: a pkcs11: key URI in HALVIX_SIGN_KEY and HALVIX_SIGN_PKCS11_MODULE go" \
    "together: set both or neither" >&2
  exit 1
fi
if [ -n "$pkcs11_key" ]; then
  : "${HALVIX_SIGN_PKCS11_ENGINE:=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so}"
  for file in "$HALVIX_SIGN_PKCS11_ENGINE" "$HALVIX_SIGN_PKCS11_MODULE"; do
    [ -f "$file" ] || { echo "package.sh: no PKCS#11 engine or module at $file" \
      "(libengine-pkcs11-openssl is the engine; HALVIX_SIGN_PKCS11_ENGINE names another)" >&2
      exit 1; }
  done
fi
# Without a time stamp a signature stops verifying when the certificate expires (a year or
# three), and every installed copy with it: a release is always time-stamped.
if [ -n "$signing" ] && [ -z "${HALVIX_SIGN_TIMESTAMP_URL:-}" ]; then
  echo "package.sh: HALVIX_SIGN_TIMESTAMP_URL is not set: the signatures carry no time stamp" \
    "and stop verifying when the certificate expires (a release must be time-stamped)" >&2
fi
# sign_authenticode IN OUT: OUT is IN signed with the key and certificate given.
sign_authenticode() {
  local options=(-certs "$HALVIX_SIGN_CERT" -key "$HALVIX_SIGN_KEY" -h sha256 -n "Halvix Agent")
  [ -z "$pkcs11_key" ] || options+=(-pkcs11engine "$HALVIX_SIGN_PKCS11_ENGINE"
                                    -pkcs11module "$HALVIX_SIGN_PKCS11_MODULE")
  [ -z "${HALVIX_SIGN_PASSWORD_FILE:-}" ] || options+=(-readpass "$HALVIX_SIGN_PASSWORD_FILE")
  if [ -n "${HALVIX_SIGN_TIMESTAMP_URL:-}" ]; then
    options+=(-ts "$HALVIX_SIGN_TIMESTAMP_URL")
  else
    options+=(-time "$SOURCE_DATE_EPOCH")
  fi
  osslsigncode sign "${options[@]}" -in "$1" -out "$2" >"$work/sign.log" 2>&1 ||
    { echo "package.sh: cannot sign $(basename "$1"):" >&2; cat "$work/sign.log" >&2; exit 1; }
}
"$build/halvix-example-config" >"$work/agent.conf.example"

# --- Debian package ---------------------------------------------------------------------------
# The binary goes to /usr/sbin: every command but the plain run needs root (/etc/halvix,
# /etc/systemd/system), and it is a daemon, documented in section 8.
# The example goes to /etc/halvix, beside the file it becomes, not beside the binary: a hand-over
# into /usr/sbin would write a file under /usr that dpkg does not know and the agent never reads.
root=$work/deb
doc=$root/usr/share/doc/halvix-agent
install -d -m 0755 "$root/DEBIAN" "$root/usr/sbin" "$root/usr/share/man/man8" \
  "$root/lib/systemd/system" "$doc" "$root/usr/share/lintian/overrides"
# The configuration holds the collectors' secrets: a copy made with plain cp stays private to
# root and the agent's group (postinst gives the folder to root:halvix 2750 by dpkg-statoverride).
install -d -m 0750 "$root/etc/halvix"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  -o "$root/usr/sbin/halvix-agent" "$build/halvix-agent"
chmod 0755 "$root/usr/sbin/halvix-agent"
install -m 0644 "$work/agent.conf.example" "$root/etc/halvix/agent.conf.example"
# The service's environment (proxies), a conffile the unit reads.
install -d -m 0755 "$root/etc/default"
install -m 0600 "$packaging/debian/halvix-agent.default" "$root/etc/default/halvix-agent"
# The unit is the text `service install` writes, printed by the same code for /usr/sbin.
"$build/halvix-systemd-unit" >"$root/lib/systemd/system/halvix-agent.service"
gzip -9n <"$build/halvix-agent.8" >"$root/usr/share/man/man8/halvix-agent.8.gz"
# A native package (its version has no Debian revision): one changelog, changelog.gz.
gzip -9n <"$packaging/debian/changelog" >"$doc/changelog.gz"
install -m 0644 "$packaging/debian/lintian-overrides" \
  "$root/usr/share/lintian/overrides/halvix-agent"

# The static libcurl, when the build linked one, is compiled in from Debian's curl source: its
# notices go into the copyright file and its source version into Built-Using.
# Its notices and version are those of the source tree scripts/build-curl.sh unpacked beside it,
# whatever libcurl development package the machine has.
# curl_source CACHE VARIABLE: the curl source tree of the libcurl prefix in VARIABLE of CACHE.
curl_source() {
  local prefix
  prefix=$(sed -n "s/^$2:PATH=//p" "$1" 2>/dev/null)
  [ -n "$prefix" ] || return 0
  [ -f "$prefix/../src/tree/debian/changelog" ] ||
    { echo "package.sh: no curl source beside $prefix" >&2; exit 1; }
  realpath "$prefix/../src/tree"
}
linux_curl=$(curl_source "$build/CMakeCache.txt" HALVIX_CURL_PREFIX)
components=(nlohmann-json tomlplusplus ca-certificates)
built_using=
if [ -n "$linux_curl" ]; then
  components=(--source "curl=$linux_curl" curl "${components[@]}")
  built_using="curl (= $(dpkg-parsechangelog -l "$linux_curl/debian/changelog" -S Version))"
fi
# The notices name the roots the binary holds: Debian's Mozilla set, or those the build was given.
roots_of=(--roots-of "$root/usr/sbin/halvix-agent")
"$source_dir/scripts/copyright.py" "${roots_of[@]}" "${components[@]}" >"$doc/copyright"
chmod 0644 "$root/lib/systemd/system/halvix-agent.service" "$doc"/* \
  "$root/usr/share/man/man8/halvix-agent.8.gz"
for script in postinst prerm postrm; do
  install -m 0755 "$packaging/debian/$script" "$root/DEBIAN/$script"
done
printf '%s\n' /etc/default/halvix-agent /etc/halvix/agent.conf.example >"$root/DEBIAN/conffiles"

# dpkg-shlibdeps reads the package names from a debian/control of its working directory.
mkdir -p "$work/shlibs/debian"
printf 'Source: halvix-agent\n\nPackage: halvix-agent\nArchitecture: any\n' \
  >"$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e "$root/usr/sbin/halvix-agent" 2>"$work/shlibdeps.err") ||
  { cat "$work/shlibdeps.err" >&2; exit 1; }
depends=${depends#shlibs:Depends=}
# The bill of materials: what the copyright file names, and the shared libraries the binary
# links (their notices are their own packages'), as dpkg-shlibdeps found them.
depended_on=$(tr ',' '\n' <<<"$depends" | sed 's/^ *\([^ ]*\).*/\1/')
for shared in libssl3=openssl libc6=glibc libstdc++6=libstdc++ libgcc-s1=libgcc; do
  if grep -qxF "${shared%%=*}" <<<"$depended_on"; then components+=("${shared#*=}"); fi
done
"$source_dir/scripts/copyright.py" "${roots_of[@]}" --spdx "halvix-agent_${version}_$arch.deb" "$version" \
  --file "usr/sbin/halvix-agent=$root/usr/sbin/halvix-agent" "${components[@]}" \
  >"$doc/halvix-agent.spdx.json"
chmod 0644 "$doc/halvix-agent.spdx.json"
# postinst makes the agent's system user.
depends="adduser, $depends"
# As dpkg-gencontrol counts: every file its size in KiB rounded up, everything else 1 KiB.
installed_size=$(cd "$root" && find . -mindepth 1 -path ./DEBIAN -prune -o -printf '%y %s\n' |
  awk '$1 == "f" { n += int(($2 + 1023) / 1024); next } { n += 1 } END { print n }')
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum) >"$root/DEBIAN/md5sums"
cat >"$root/DEBIAN/control" <<CONTROL
Package: halvix-agent
Version: $version
Architecture: $arch
Maintainer: Halvix Agent Developers <agent@halvix.example>
Installed-Size: $installed_size
Depends: $depends
${built_using:+Built-Using: $built_using
}Section: admin
Priority: optional
Description: unattended infrastructure-inventory agent
 Sends a heartbeat to the Halvix management API at a fixed interval, reads
 the REST APIs of Snipe-IT, Proxmox VE and VMware vCenter at another, and
 posts each source's records to the API as one ingest batch.
 .
 The package installs and enables the systemd service halvix-agent, which
 starts once /etc/halvix/agent.conf exists: fill it in from the example
 beside it (or with "halvix-agent configure"), then start the service.
CONTROL
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/conffiles" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
deb=$out/halvix-agent_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$work/package.deb" >/dev/null
mv "$work/package.deb" "$deb"

# --- Windows zip and installer ----------------------------------------------------------------
# The example sits beside the executable, where `service install` hands it over as agent.conf.
# LICENSES.txt names what is compiled into the executable: the libraries the Linux binary has,
# and the mingw-w64 runtime and winpthreads that the static link adds (GCC's own runtime
# libraries come under its runtime library exception, which asks for no notice; the bill of
# materials names them). There is no /usr/share/common-licenses on Windows: the agent's own
# licence is given in full.
# The bill of materials is the same in both, so it names the Windows files, not the archive.
stage=$work/zip
mkdir -p "$stage"
if [ -n "$signing" ]; then
  sign_authenticode "$windows_exe" "$stage/halvix-agent.exe"
  chmod 0755 "$stage/halvix-agent.exe"
else
  install -m 0755 "$windows_exe" "$stage/halvix-agent.exe"
fi
install -m 0644 "$work/agent.conf.example" "$stage/agent.conf.example"
install -m 0644 "$packaging/windows/README.txt" "$stage/README.txt"
windows_curl=$(curl_source "$(dirname "$windows_exe")/cmake/CMakeCache.txt" HALVIX_WIN_CURL_PREFIX)
[ -n "$windows_curl" ] || { echo "package.sh: no libcurl build for $windows_exe" >&2; exit 1; }
windows_components=(--source "curl=$windows_curl" curl nlohmann-json tomlplusplus ca-certificates
                    mingw-w64)
roots_of=(--roots-of "$stage/halvix-agent.exe")
"$source_dir/scripts/copyright.py" "${roots_of[@]}" --full-licence "${windows_components[@]}" \
  >"$stage/LICENSES.txt"
# GCC's runtime is linked in statically too (-static); it asks for no notice, but the bill of
# materials names it.
"$source_dir/scripts/copyright.py" "${roots_of[@]}" --spdx "halvix-agent-$version-windows-x86_64" \
  "$version" --file "halvix-agent.exe=$stage/halvix-agent.exe" "${windows_components[@]}" \
  mingw-libstdc++ mingw-libgcc >"$stage/halvix-agent.spdx.json"
chmod 0644 "$stage/LICENSES.txt" "$stage/halvix-agent.spdx.json"
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
zip="$out/halvix-agent-$version-windows-x86_64.zip"
# zip adds to an existing archive, so it always writes a new one. It stores local DOS times:
# in UTC, whatever the build machine's time zone.
(cd "$stage" && TZ=UTC zip -q -X -9 "$work/package.zip" halvix-agent.exe agent.conf.example \
   README.txt LICENSES.txt halvix-agent.spdx.json)
mv "$work/package.zip" "$zip"
msi="$out/halvix-agent-$version-x64.msi"
if [ -n "$signing" ]; then
  "$source_dir/scripts/build-msi.sh" "$stage" "$version" "$work/unsigned.msi"
  sign_authenticode "$work/unsigned.msi" "$work/package.msi"
  mv "$work/package.msi" "$msi"
else
  "$source_dir/scripts/build-msi.sh" "$stage" "$version" "$msi"
fi

if [ -z "${QUIET:-}" ]; then
  echo "$deb"
  echo "$zip"
  echo "$msi"
fi
