#!/usr/bin/env bash
# Checks the packages' signatures and that the packages are reproducible:
# - Signing: a throw-away code-signing CA and a key it certifies, made here. The packages made
#   from the same builds and signed with them, twice, in different folders (the second time
#   under another time zone and umask), and a third time with the key in a throw-away SoftHSM2
#   token through PKCS#11, are the same bytes;
#   the executable (in the zip and in the installer) and the installer verify against that CA
#   with osslsigncode, and not against another CA; the signed installer passes the installer
#   test under Wine (tests/windows/msi_test.sh).
# - A second build of the same sources in another folder (a copy of the working tree), under
#   another time zone and umask, with the SOURCE_DATE_EPOCH the packages were made with (by
#   default the last commit's time): its Windows executable, .deb, zip and installer are byte
#   for byte those in PACKAGE_DIR, and it says that it is not signed (when no key is set).
# Exits 77 (skipped) when the packages have not been built. JOBS sets the second build's
# parallelism (default 4).
# Usage: tests/package/reproducible_test.sh PACKAGE_DIR RELEASE_BUILD WINDOWS_EXE
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 PACKAGE_DIR RELEASE_BUILD WINDOWS_EXE" >&2
  exit 2
fi
package_dir=$(realpath "$1")
release=$(realpath "$2")
windows_exe=$(realpath "$3")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(cat "$release/version")
deb=halvix-agent_${version}_$(dpkg --print-architecture).deb
zip=halvix-agent-$version-windows-x86_64.zip
msi=halvix-agent-$version-x64.msi
if [ ! -f "$package_dir/$deb" ]; then
  echo "SKIP: no $package_dir/$deb (make package builds it)"
  exit 77
fi
source "$source_dir/tests/package/checks.sh"
SOURCE_DATE_EPOCH=$(package_epoch "$package_dir/$deb")
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Far from UTC in winter and summer alike, with a daylight-saving change.
other_tz=America/New_York
# same_packages WHAT DIR1 DIR2: the three packages, byte for byte.
same_packages() {
  local name
  for name in "$deb" "$zip" "$msi"; do
    cmp -s "$2/$name" "$3/$name" || fail "$1: $name differs"
  done
}
# windows_exes DIR: the executable out of DIR's zip and out of its installer.
windows_exes() {
  mkdir -p "$1/from-zip" "$1/from-msi"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extract("halvix-agent.exe", sys.argv[2])' \
    "$1/$zip" "$1/from-zip"
  msiextract -C "$1/from-msi" "$1/$msi" >/dev/null
}

# --- Authenticode ---------------------------------------------------------------------------
# make_ca NAME: a self-signed CA, NAME.key and NAME.pem.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Halvix Test $1" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/$1.key" -out "$work/$1.pem" 2>"$work/openssl.err" ||
    { cat "$work/openssl.err" >&2; exit 1; }
}
make_ca "Code Signing CA"
make_ca "Other CA"
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=Halvix Test Signer" -keyout "$work/signer.key" \
  -out "$work/signer.csr" 2>"$work/openssl.err" || { cat "$work/openssl.err" >&2; exit 1; }
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" >"$work/signer.ext"
openssl x509 -req -in "$work/signer.csr" -CA "$work/Code Signing CA.pem" \
  -CAkey "$work/Code Signing CA.key" -set_serial 1 -days 2 -extfile "$work/signer.ext" \
  -out "$work/signer.pem" 2>"$work/openssl.err" || { cat "$work/openssl.err" >&2; exit 1; }

# The second run under another time zone and umask: neither is the build machine's to give.
for run in first second; do
  mkdir -p "$work/tmp-$run"
  (if [ "$run" = second ]; then umask 077; export TZ=$other_tz; fi
   HALVIX_SIGN_KEY=$work/signer.key HALVIX_SIGN_CERT=$work/signer.pem TMPDIR=$work/tmp-$run \
     QUIET=1 "$source_dir/scripts/package.sh" "$release" "$windows_exe" "$work/signed-$run") \
    >"$work/signed-$run.out" 2>&1 || fail "signed packaging failed: $(cat "$work/signed-$run.out")"
done
# Signed without a time stamp, as a test may be: the build warns that a release must not be.
untimed="package.sh: HALVIX_SIGN_TIMESTAMP_URL is not set: the signatures carry no time stamp and stop verifying when the certificate expires (a release must be time-stamped)"
expect_same "signed packaging output" "$untimed" "$(cat "$work/signed-first.out")"
same_packages "signed twice" "$work/signed-first" "$work/signed-second"

# The same key in a PKCS#11 token, SoftHSM2's, in a throw-away token folder of its own
# configuration: the signing key never leaves the token, and the signatures are the very bytes
# of the PEM key's (RSA PKCS#1 v1.5 signatures are deterministic).
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir -p "$work/tokens"
printf '%s\n' "directories.tokendir = $work/tokens" "objectstore.backend = file" \
  "log.level = ERROR" >"$SOFTHSM2_CONF"
pin=31415926
printf '%s\n' "$pin" >"$work/token-pin"
softhsm2-util --init-token --free --label "Halvix Test Token" --so-pin 27182818 --pin "$pin" \
  >"$work/token.out" 2>&1 &&
  softhsm2-util --import "$work/signer.key" --token "Halvix Test Token" --label "code signing" \
    --id 01 --pin "$pin" >>"$work/token.out" 2>&1 ||
  { cat "$work/token.out" >&2; fail "the throw-away token could not be made"; }
token_key="pkcs11:token=Halvix%20Test%20Token;object=code%20signing;type=private"
HALVIX_SIGN_PKCS11_MODULE=$(dpkg -L libsofthsm2 | grep -m 1 '/libsofthsm2\.so$') \
  HALVIX_SIGN_KEY=$token_key HALVIX_SIGN_CERT=$work/signer.pem \
  HALVIX_SIGN_PASSWORD_FILE=$work/token-pin QUIET=1 \
  "$source_dir/scripts/package.sh" "$release" "$windows_exe" "$work/signed-token" \
  >"$work/signed-token.out" 2>&1 || fail "signing in the token failed: $(cat "$work/signed-token.out")"
expect_same "token-signed packaging output" "$untimed" "$(cat "$work/signed-token.out")"
same_packages "signed in the token and with the key file" "$work/signed-first" "$work/signed-token"
windows_exes "$work/signed-token"
# The key URI needs its module, and the module a key URI: refused, whatever else is set.
for case in "HALVIX_SIGN_KEY=$token_key" \
            "HALVIX_SIGN_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so HALVIX_SIGN_KEY=$work/signer.key"; do
  status=0
  env $case HALVIX_SIGN_CERT="$work/signer.pem" QUIET=1 "$source_dir/scripts/package.sh" \
    "$release" "$windows_exe" "$work/refused" >"$work/refused.out" 2>&1 || status=$?
  expect_same "signing refused: $case" "1
package.sh: a pkcs11: key URI in HALVIX_SIGN_KEY and HALVIX_SIGN_PKCS11_MODULE go together: set both or neither" \
    "$status
$(cat "$work/refused.out")"
done
status=0
HALVIX_SIGN_PKCS11_MODULE=$work/no-such-module.so HALVIX_SIGN_KEY=$token_key \
  HALVIX_SIGN_CERT=$work/signer.pem QUIET=1 "$source_dir/scripts/package.sh" "$release" \
  "$windows_exe" "$work/refused" >"$work/refused.out" 2>&1 || status=$?
expect_same "signing refused: no module" "1
package.sh: no PKCS#11 engine or module at $work/no-such-module.so (libengine-pkcs11-openssl is the engine; HALVIX_SIGN_PKCS11_ENGINE names another)" \
  "$status
$(cat "$work/refused.out")"
windows_exes "$work/signed-first"
signing_time=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %H:%M:%S %Y GMT')
# verify WHAT FILE CA: osslsigncode's verdict on FILE against CA, the lines that carry it.
verify() {
  local status=0
  osslsigncode verify -CAfile "$work/$3.pem" -in "$2" >"$work/verify.out" 2>&1 || status=$?
  echo "status $status"
  grep -E '^(Signature verification|Number of verified signatures|Succeeded|Failed)|Signing time:|Text description:|^[[:space:]]+Subject: /CN=Halvix Test Signer$' \
    "$work/verify.out" | sed 's/^[[:space:]]*//' | sort -u
}
verified="status 0
Number of verified signatures: 1
Signature verification: ok
Signing time: $signing_time
Subject: /CN=Halvix Test Signer
Succeeded
Text description: Halvix Agent"
for file in "$work/signed-first/from-zip/halvix-agent.exe" \
            "$work/signed-first/from-msi/Halvix/Agent/halvix-agent.exe" \
            "$work/signed-first/$msi" \
            "$work/signed-token/from-zip/halvix-agent.exe" \
            "$work/signed-token/from-msi/Halvix/Agent/halvix-agent.exe" \
            "$work/signed-token/$msi"; do
  what=${file#"$work/"}
  expect_same "signature of $what" "$verified" "$(verify "$what" "$file" "Code Signing CA")"
  verify "$what" "$file" "Other CA" | grep -qx 'status 0' && fail "$what verifies against another CA"
done
cmp -s "$work/signed-first/from-zip/halvix-agent.exe" \
  "$work/signed-first/from-msi/Halvix/Agent/halvix-agent.exe" ||
  fail "the installer's signed executable differs from the zip's"
# The signed installer installs, upgrades and is removed under Wine's msiexec as the unsigned
# one does (the signature is a stream of its own, which the signing adds to the package).
probe=$(dirname "$windows_exe")/halvix-test-probe.exe
if [ -f "$probe" ]; then
  cp "$probe" "$work/signed-first/from-zip/"
  "$source_dir/tests/windows/msi_test.sh" "$work/signed-first/$msi" \
    "$work/signed-first/from-zip/halvix-agent.exe" >"$work/signed-msi.out" 2>&1 ||
    fail "the signed installer under Wine: $(tail -n 20 "$work/signed-msi.out")"
fi

# --- a second build in another folder -------------------------------------------------------
# The working tree as it is (committed or not), without what git ignores (the builds).
copy=$work/second-folder/halvix-agent
mkdir -p "$copy"
(cd "$source_dir" && git ls-files -z -c -o --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf -) | tar -xf - -C "$copy"
started=$(date +%s)
# The build of this test's caller must not lend its jobs to this one.
(unset MAKEFLAGS MFLAGS MAKELEVEL && umask 077 && export TZ=$other_tz &&
 make -C "$copy" release windows "JOBS=${JOBS:-4}") \
  >"$work/build.out" 2>&1 || { tail -n 40 "$work/build.out" >&2; fail "the second build failed"; }
built=$(($(date +%s) - started))
cmp -s "$copy/build/windows/halvix-agent.exe" "$windows_exe" ||
  fail "the Windows executable differs from $windows_exe"
(umask 077 && TZ=$other_tz QUIET=1 "$copy/scripts/package.sh" "$copy/build/release" \
   "$copy/build/windows/halvix-agent.exe" "$work/second-packages") >"$work/second.out" 2>&1 ||
  fail "packaging the second build failed: $(cat "$work/second.out")"
same_packages "a second build in another folder" "$package_dir" "$work/second-packages"
if [ -z "${HALVIX_SIGN_KEY:-}${HALVIX_SIGN_CERT:-}" ]; then
  expect_same "unsigned packaging output" \
    "package.sh: HALVIX_SIGN_KEY and HALVIX_SIGN_CERT are not set: halvix-agent.exe and the installer are NOT signed" \
    "$(cat "$work/second.out")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "reproducible and signed: $deb, $zip, $msi (second build: ${built} s)"
