#!/usr/bin/env bash
# Writes the signed APT repository that administrators add to their sources, from .deb files
# that scripts/package.sh made, into OUT_DIR (emptied first):
#   pool/main/h/halvix-agent/*.deb           the packages given
#   dists/stable/main/binary-ARCH/Packages    their index (and Packages.gz), by apt-ftparchive
#   dists/stable/Release                      the suite's index of those, by apt-ftparchive
#   dists/stable/InRelease, Release.gpg       Release signed inline and detached
#   halvix-archive-keyring.gpg                the public key that signed them, as apt's
#                                             Signed-By takes it (binary OpenPGP keyring)
# Signed with the OpenPGP secret key in the file HALVIX_REPO_KEY (armoured or binary; the
# first key in it that can sign), whose passphrase, if it has one, is in the file
# HALVIX_REPO_PASSPHRASE_FILE. The key is imported into a GnuPG home of this run's own, never
# the caller's keyrings, and that home goes when the run ends. Like the packages, the same
# input gives the same bytes: the Release date, the signatures' time and every file's time are
# SOURCE_DATE_EPOCH (default: the last commit), or the key's creation if that is later (a
# signature may not predate its key). Publish OUT_DIR as it is (any static web server, or
# rsync to one); every release adds its .deb to those given.
# Usage: scripts/repo.sh OUT_DIR DEB...
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 OUT_DIR DEB..." >&2
  exit 2
fi
out=$(realpath -m "$1")
shift
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${HALVIX_REPO_KEY:-}" ]; then
  echo "repo.sh: HALVIX_REPO_KEY is not set: it names the OpenPGP secret key file that signs" \
    "the repository" >&2
  exit 1
fi
[ -r "$HALVIX_REPO_KEY" ] || { echo "repo.sh: cannot read HALVIX_REPO_KEY $HALVIX_REPO_KEY" >&2; exit 1; }
# Read after the run has moved into OUT_DIR.
HALVIX_REPO_KEY=$(realpath "$HALVIX_REPO_KEY")
[ -z "${HALVIX_REPO_PASSPHRASE_FILE:-}" ] ||
  HALVIX_REPO_PASSPHRASE_FILE=$(realpath "$HALVIX_REPO_PASSPHRASE_FILE")
: "${SOURCE_DATE_EPOCH:=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 0)}"
umask 022
suite=stable
component=main

work=$(mktemp -d)
export GNUPGHOME=$work/gnupg
cleanup() {
  # The agent this run's gpg started serves only this home.
  gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
install -d -m 0700 "$GNUPGHOME"
gpg_batch=(gpg --batch --quiet --no-tty --no-auto-check-trustdb)
"${gpg_batch[@]}" --import "$HALVIX_REPO_KEY" 2>"$work/gpg.err" ||
  { echo "repo.sh: cannot import $HALVIX_REPO_KEY:" >&2; cat "$work/gpg.err" >&2; exit 1; }
# The signing key: the first secret key or subkey that may sign (s), its fingerprint and
# creation time; and the primary key's fingerprint, which the keyring is exported by.
primary= signing= created=
read -r primary signing created < <("${gpg_batch[@]}" --with-colons --list-secret-keys |
  awk -F: '$1 == "sec" || $1 == "ssb" { kind = $1; can = ($12 ~ /s/); made = $6; next }
           $1 == "fpr" && kind != "" {
             if (kind == "sec") primary = $10
             if (can) { print primary, $10, made; exit }
             kind = "" }') || true
[ -n "${signing:-}" ] ||
  { echo "repo.sh: $HALVIX_REPO_KEY holds no secret key that can sign" >&2; exit 1; }
signed_at=$SOURCE_DATE_EPOCH
[ "$created" -le "$signed_at" ] || signed_at=$created
release_date=$(LC_ALL=C date -u -R -d "@$signed_at")
passphrase=()
[ -z "${HALVIX_REPO_PASSPHRASE_FILE:-}" ] ||
  passphrase=(--pinentry-mode loopback --passphrase-file "$HALVIX_REPO_PASSPHRASE_FILE")
# sign OPTION OUT: Release signed with OPTION (--clearsign or --detach-sign) into OUT.
sign() {
  "${gpg_batch[@]}" "${passphrase[@]}" --faked-system-time "$signed_at!" \
    --local-user "$signing!" --digest-algo SHA512 --armor "$1" --output "$2" \
    "$out/dists/$suite/Release" 2>"$work/gpg.err" ||
    { echo "repo.sh: cannot sign with $signing:" >&2; cat "$work/gpg.err" >&2; exit 1; }
}

rm -rf "$out"
pool=pool/$component/h/halvix-agent
install -d -m 0755 "$out/$pool"
architectures=()
for deb in "$@"; do
  [ -f "$deb" ] || { echo "repo.sh: no $deb" >&2; exit 1; }
  # Under the name Debian's pools give it (apt-ftparchive takes an architecture's packages by
  # their names): PACKAGE_VERSION_ARCH.deb, the version without its epoch.
  name=$(dpkg-deb -f "$deb" Package)
  deb_version=$(dpkg-deb -f "$deb" Version)
  arch=$(dpkg-deb -f "$deb" Architecture)
  install -m 0644 "$deb" "$out/$pool/${name}_${deb_version#*:}_$arch.deb"
  [[ " ${architectures[*]} " == *" $arch "* ]] || architectures+=("$arch")
done
cd "$out"
for arch in "${architectures[@]}"; do
  index=dists/$suite/$component/binary-$arch
  install -d -m 0755 "$index"
  apt-ftparchive --arch "$arch" packages pool >"$index/Packages"
  gzip -9n <"$index/Packages" >"$index/Packages.gz"
done
apt-ftparchive -o "APT::FTPArchive::Release::Origin=Halvix" \
  -o "APT::FTPArchive::Release::Label=Halvix Agent" \
  -o "APT::FTPArchive::Release::Suite=$suite" -o "APT::FTPArchive::Release::Codename=$suite" \
  -o "APT::FTPArchive::Release::Architectures=${architectures[*]}" \
  -o "APT::FTPArchive::Release::Components=$component" \
  -o "APT::FTPArchive::Release::Description=Halvix Agent packages" \
  -o "APT::FTPArchive::Release::Date=$release_date" \
  release "dists/$suite" >"$work/Release"
mv "$work/Release" "dists/$suite/Release"
sign --clearsign "dists/$suite/InRelease"
sign --detach-sign "dists/$suite/Release.gpg"
"${gpg_batch[@]}" --export-options export-minimal --export "$primary" >halvix-archive-keyring.gpg
chmod 0644 "dists/$suite/Release" "dists/$suite/InRelease" "dists/$suite/Release.gpg" \
  halvix-archive-keyring.gpg
find "$out" -exec touch -h -d "@$signed_at" {} +
if [ -z "${QUIET:-}" ]; then
  echo "$out"
fi
