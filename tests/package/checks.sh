# The package tests' checks, sourced: each failure is reported at once and counted in $failures,
# so one run shows every difference.
#   fail WHAT                   a failed check
#   expect_same WHAT WANT GOT   whole texts, with a diff when they differ
failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}
expect_same() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
  fi
}
# package_epoch DEB: the SOURCE_DATE_EPOCH the packages were made with, as the .deb's archive
# records it (the time of its first member), so a check rebuilds with the packages' own time
# even after a later commit.
package_epoch() {
  python3 -c 'import sys; print(int(open(sys.argv[1], "rb").read(68)[24:36]))' "$1"
}
# embedded_roots BINARY: the SHA-256 fingerprint of each certificate compiled into BINARY, one a
# line, sorted (a certificate there twice is listed twice). mozilla_roots: the same of Debian's
# Mozilla set, the only roots the agent is built with.
embedded_roots() {
  local dir
  dir=$(mktemp -d)
  # A block is the BEGIN line, lines of base64 and the END line; the two marker lines alone (a
  # TLS library's own texts) are none.
  tr '\0' '\n' <"$1" | LC_ALL=C awk -v dir="$dir" '
    /-----BEGIN CERTIFICATE-----$/ { block = "-----BEGIN CERTIFICATE-----\n"; lines = 0; next }
    block != "" && /^[A-Za-z0-9+\/=]+$/ { block = block $0 "\n"; lines++; next }
    block != "" && lines > 0 && /^-----END CERTIFICATE-----/ {
      n++; file = dir "/" n ".pem"; printf "%s-----END CERTIFICATE-----\n", block > file; close(file)
    }
    { block = "" }'
  local pem
  for pem in "$dir"/*.pem; do
    [ -e "$pem" ] && openssl x509 -in "$pem" -noout -fingerprint -sha256
  done | LC_ALL=C sort
  rm -rf "$dir"
}
mozilla_roots() {
  local crt
  for crt in /usr/share/ca-certificates/mozilla/*.crt; do
    openssl x509 -in "$crt" -noout -fingerprint -sha256
  done | LC_ALL=C sort
}
# expect_mozilla_roots WHAT BINARY: BINARY trusts Debian's Mozilla set, the same certificates as
# many times, whatever the build machine's own trust store holds.
expect_mozilla_roots() {
  local want got
  want=$(mozilla_roots)
  got=$(embedded_roots "$2")
  expect_same "$1: the embedded roots are the Mozilla set" "$want" "$got"
  expect_same "$1: as many embedded roots as Mozilla certificates" \
    "$(ls /usr/share/ca-certificates/mozilla/*.crt | wc -l)" "$(grep -c . <<<"$got")"
}
