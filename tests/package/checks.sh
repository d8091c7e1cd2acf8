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
