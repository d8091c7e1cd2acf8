# shellcheck shell=bash
# The harness the Windows tests share: a fresh Wine prefix in a work folder of their own, the
# checks and their count, the service's state, and Wine's registry read back. Sourced by
# wine_test.sh, msi_test.sh and wine_stop_test.sh; bash only.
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

# service_state: the service's STATE line as `sc query` gives it ("STATE : 4 RUNNING");
# service_status: that line and the exit codes of its last run (a run that failed, on the
# example configuration say, leaves 1066 and 1 behind; a service never started 1077
# (ERROR_SERVICE_NEVER_STARTED) and 0).
service_lines() {
  "$wine" sc query halvix-agent >"$work/query.out" 2>&1
  grep -E "$1" "$work/query.out" | tr -d '\r' | tr -s ' ' | sed 's/^ //'
}
service_state() { service_lines 'STATE'; }
service_status() { service_lines 'STATE|WIN32_EXIT_CODE|SERVICE_EXIT_CODE'; }
# wait_state STATE [TENTHS]: up to TENTHS tenths of a second (100) for the service to reach
# STATE ("STATE : 1 STOPPED").
wait_state() {
  local i
  for i in $(seq "${2:-100}"); do [ "$(service_state)" = "$1" ] && return; sleep 0.1; done
}

reg_values() {
  "$wine" reg query "$1" >"$work/reg.out" 2>&1
  grep -E '^ +[A-Za-z]+ +REG_' "$work/reg.out" | tr -d '\r' | sed 's/^ *//; s/ \{4\}/|/g' | sort
}
