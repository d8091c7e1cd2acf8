# shellcheck shell=bash
# The harness the Windows tests share: a fresh Wine prefix in a work folder of their own, the
# checks and their count, and Wine's registry read back. Sourced by wine_test.sh and
# msi_test.sh; bash only.
#
# Wine commands write to files, never pipes: Wine's helper processes inherit the handles and keep
# a pipe open long after the command has ended.
#
#   wine_work TEMPLATE    makes the work folder $work (mktemp -d TEMPLATE), with the prefix in it
#   wine_boot             makes the prefix and boots it; its server then stays up
#   wine_end              ends every process of the prefix and removes $work
#   pass, fail NAME       count a check; fail prints "FAIL: NAME"
#   expect NAME WANT GOT  passes when GOT is WANT, else fails and prints both
#   reg_values KEY        KEY's values, one sorted "name|type|data" line each

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
work=
failures=0
checks=0

wine_work() {
  work=$(mktemp -d "$1")
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" NO_COLOR=1
}

wine_boot() {
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >"$work/wineboot.log" 2>&1
  "$wineserver" -w
  "$wineserver" -p
}

wine_end() {
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  rm -rf "$work"
}

pass() { checks=$((checks + 1)); }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "FAIL: $1"; }

expect() {
  if [ "$2" == "$3" ]; then pass; return; fi
  fail "$1"
  echo "--- want"; printf '%s\n' "$2"; echo "--- got"; printf '%s\n' "$3"
}

reg_values() {
  "$wine" reg query "$1" >"$work/reg.out" 2>&1
  grep -E '^ +[A-Za-z]+ +REG_' "$work/reg.out" | tr -d '\r' | sed 's/^ *//; s/ \{4\}/|/g' | sort
}
