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
