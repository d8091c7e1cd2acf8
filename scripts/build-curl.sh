#!/usr/bin/env bash
# Builds the small static libcurl the agent links, from Debian's own curl source package, once:
# the result is cached under WORK_DIR and the script does nothing when it is there.
#   scripts/build-curl.sh windows|linux WORK_DIR
# windows: cross-built with mingw-w64 on Schannel; linux: native on OpenSSL. Only HTTP and HTTPS
# are built in, without compressors, IDN, PSL, HTTP/2, SSH, LDAP or a compiled-in CA path, so the
# agent carries and loads nothing it never uses. The package archive is whatever the machine's own
# apt sources name; this script never names one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=$1
work=$2
prefix="$work/prefix"
case "$target" in
  windows)
    host=x86_64-w64-mingw32
    target_flags=(--host=$host CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib --with-schannel) ;;
  linux) target_flags=(--with-openssl) ;;
  *) echo "build-curl.sh: unknown target '$target'" >&2; exit 2 ;;
esac
# The Linux library goes into the packaged binary, so it gets Debian's hardening flags as the
# agent does (without the file-prefix map, which would name this folder). A library built with
# other flags is built again.
build_flags=()
if [ "$target" = linux ]; then
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath"
  for name in CFLAGS CPPFLAGS LDFLAGS; do
    build_flags+=("$name=$(dpkg-buildflags --get "$name")")
  done
fi
stamp="$prefix/build-flags"
wanted_flags=$(printf '%s\n' "${build_flags[@]}")
[ -f "$prefix/lib/libcurl.a" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$wanted_flags" ] && exit 0
rm -rf "$prefix"

mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/src"
# The same entries as the machine's deb822 and one-line sources, as deb-src.
sources="$work/apt/deb-src.sources"
: >"$sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /(^|\n)Enabled: *no/ { next }
       { gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$sources"
done
if [ -f /etc/apt/sources.list ]; then
  awk '$1 == "deb" { $1 = ""; sub(/^ /, "");
         opts = ""; if ($1 ~ /^\[/) { opts = $1; $1 = ""; sub(/^ /, "") }
         uri = $1; suite = $2; $1 = ""; $2 = ""; sub(/^ +/, "");
         printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n", uri, suite, $0 }' \
      /etc/apt/sources.list >>"$sources"
fi
apt_opts=(-o "Dir::Etc::sourcelist=$sources" -o "Dir::Etc::sourceparts=-"
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::archives=$work/apt/archives"
          -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update
rm -rf "$work/src" && mkdir -p "$work/src"
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only curl >/dev/null)
dsc=$(ls "$work/src"/curl_*.dsc | head -n 1)
(cd "$work/src" && dpkg-source -q -x "$dsc" tree >/dev/null)

cd "$work/src/tree"
# Debian's patches touch the autotools inputs; keep make from trying to regenerate them.
find . -name 'configure' -o -name 'Makefile.in' -o -name 'aclocal.m4' -o -name 'curl_config.h.in' |
  xargs touch
./configure -q --prefix="$prefix" "${target_flags[@]}" "${build_flags[@]}" \
  --disable-shared --enable-static --with-pic --without-ca-bundle --without-ca-path \
  --without-gssapi --disable-ntlm-wb --without-libgsasl \
  --without-zlib --without-libpsl --without-brotli --without-zstd --without-nghttp2 \
  --without-libidn2 --without-libssh2 --without-librtmp --without-ngtcp2 --without-nghttp3 \
  --disable-ldap --disable-ldaps --disable-ftp --disable-file --disable-dict --disable-gopher \
  --disable-imap --disable-pop3 --disable-smtp --disable-telnet --disable-tftp --disable-rtsp \
  --disable-mqtt --disable-smb --disable-manual >/dev/null
make -s -C lib -j "${JOBS:-8}" >/dev/null
make -s -C lib install >/dev/null
make -s -C include install >/dev/null
printf '%s' "$wanted_flags" >"$stamp"
