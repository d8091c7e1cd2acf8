#!/usr/bin/env bash
# The Windows service under Wine, stopped by `sc stop` while a source or the management API of
# the lab holds it up: whatever a source does, the service reports itself stopped within 2 s of
# the stop; a post to the management API already going out is finished first, within 31 s.
# Usage: wine_stop_test.sh path/to/halvix-agent.exe path/to/halvix-lab
#
# Wine commands write to files, never pipes (see wine_lib.sh).
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 WINDOWS_EXE LAB_BINARY" >&2
  exit 2
fi
exe=$(realpath "$1")
lab_binary=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_lib.sh
source "$here/wine_lib.sh"
wine_work /tmp/halvix-wine-stop.XXXXXX
lab_pid=

stop_lab() {
  [ -n "$lab_pid" ] && kill "$lab_pid" 2>/dev/null && wait "$lab_pid" 2>/dev/null
  lab_pid=
}
cleanup() {
  stop_lab
  wine_end
}
trap cleanup EXIT

# requests TARGET: how many requests the lab's endpoint TARGET has received so far.
requests() {
  python3 - "$lab_api" "$1" <<'PY'
import json, sys, urllib.request
try:
    summary = json.load(urllib.request.urlopen(sys.argv[1] + "/_lab/summary", timeout=5))
    print(summary["requests"].get(sys.argv[2], 0))
except Exception:
    print(0)
PY
}

now_ms() { date +%s%3N; }

wine_boot
c_drive="$WINEPREFIX/drive_c"
mkdir -p "$c_drive/halvix"
cp "$exe" "$c_drive/halvix/halvix-agent.exe"
"$wine" 'C:\halvix\halvix-agent.exe' service install >"$work/install.out" 2>"$work/install.err" </dev/null
expect "install" 0 "$?"
conf="$c_drive/Program Files/Halvix/Agent/agent.conf"
mkdir -p "$(dirname "$conf")"

# run_case NAME FAULT SECTIONS TARGET SEEN LIMIT_MS: starts the lab with FAULT and the service
# with the sources SECTIONS names (s, v, p), waits until TARGET has seen SEEN requests, stops the
# service and expects it stopped within LIMIT_MS.
run_case() {
  local name=$1 fault=$2 sections=$3 target=$4 seen=$5 limit=$6
  "$lab_binary" --threads 4 --snipeit-rate 0 --snipeit-assets 3 --vcenter-vms 3 \
    --proxmox-nodes 2 --fault "$fault" >"$work/lab.out" 2>"$work/lab.err" &
  lab_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$work/lab.out" && break; sleep 0.1; done
  lab_api=$(awk '$1 == "api" { print $2 }' "$work/lab.out")
  {
    printf '[agent]\nname = "stopping"\ntenant_id = "2f1e4d2a-8d7c-4e5b-9a61-3c2b1a0f9e8d"\n'
    printf '[api]\nendpoint = "%s"\n' "$lab_api"
    printf '[schedule]\nheartbeat_interval_seconds = 3600\ncollection_interval_seconds = 1\n'
    case $sections in *s*)
      printf '[collectors.snipeit]\nurl = "%s"\napi_token = "lab-snipeit-token"\n' \
        "$(awk '$1 == "snipeit" { print $2 }' "$work/lab.out")" ;;
    esac
    case $sections in *v*)
      printf '[collectors.vmware]\nurl = "%s"\nusername = "administrator@vsphere.local"\npassword = "lab-vcenter-password"\n' \
        "$(awk '$1 == "vcenter" { print $2 }' "$work/lab.out")" ;;
    esac
    case $sections in *p*)
      printf '[collectors.proxmox]\nurl = "%s"\ntoken_id = "agent@pve!halvix"\ntoken_secret = "lab-proxmox-secret"\n' \
        "$(awk '$1 == "proxmox" { print $2 }' "$work/lab.out")" ;;
    esac
  } >"$conf"
  "$wine" sc start halvix-agent >"$work/start.out" 2>&1 </dev/null
  local reached=0
  for _ in $(seq 300); do
    [ "$(requests "$target")" -ge "$seen" ] && reached=1 && break
    sleep 0.1
  done
  expect "$name: $target reached" 1 "$reached"
  local started stopped=0 elapsed
  started=$(now_ms)
  "$wine" sc stop halvix-agent >"$work/stop.out" 2>&1 </dev/null
  while [ $(($(now_ms) - started)) -le $((limit + 5000)) ]; do
    if service_state | grep -q STOPPED; then stopped=1; break; fi
    sleep 0.05
  done
  elapsed=$(($(now_ms) - started))
  echo "$name: stopped after $elapsed ms"
  expect "$name: stopped" 1 "$stopped"
  if [ "$elapsed" -le "$limit" ]; then pass; else fail "$name: stopped after $elapsed ms, more than $limit ms"; fi
  # A service that did not stop in time is waited for, so that the next case starts afresh.
  wait_state "STATE : 1 STOPPED" 400
  if [ "$target" != api-heartbeat ]; then
    expect "$name: no batch sent" 0 "$(requests api-ingest)"
  fi
  stop_lab
}

run_case "a Snipe-IT listing without end" snipeit:endless svp snipeit 10 2000
run_case "a Snipe-IT page that stalls" snipeit:stall svp snipeit 1 2000
run_case "a vCenter machine detail that stalls" vcenter-vm-detail:stall vp vcenter-vm-detail 1 2000
run_case "a management API that stalls" api-heartbeat:stall "" api-heartbeat 1 31000

echo "wine stop: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
