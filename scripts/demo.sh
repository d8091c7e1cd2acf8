#!/usr/bin/env bash
# A short, visible run: the lab simulates the management API, Snipe-IT, Proxmox VE and vCenter
# on loopback; the console agent heartbeats and runs two collection cycles against it; then
# both stop and the lab shows what it received. Everything lives in a temporary directory; the
# agent's fixed paths are redirected there by a private mount namespace.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
agent="$root/$build/halvix-agent"
lab="$root/$build/halvix-lab"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/halvix-demo.XXXXXX")
lab_pid= agent_pid= tail_pid=

cleanup() {
  for pid in $tail_pid $agent_pid $lab_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

"$lab" --snipeit-assets 1200 --proxmox-nodes 3 --proxmox-qemu 8 --proxmox-lxc 4 \
       --vcenter-vms 50 --vcenter-hosts 4 >"$tmp/lab.out" 2>"$tmp/lab.err" &
lab_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$tmp/lab.out" && break; sleep 0.1; done
grep -q '^ready' "$tmp/lab.out" || { echo "the lab did not start:"; cat "$tmp/lab.err"; exit 1; }
address() { awk -v name="$1" '$1 == name { print $2 }' "$tmp/lab.out"; }

mkdir -p "$tmp/cwd"
cat >"$tmp/cwd/agent.conf" <<CONF
[agent]
name = "demo-agent"
tenant_id = "0f8fad5b-d9cb-469f-a165-70867728950e"

[api]
endpoint = "$(address api)"

[schedule]
heartbeat_interval_seconds = 3
collection_interval_seconds = 5

[collectors.snipeit]
url = "$(address snipeit)"
api_token = "lab-snipeit-token"

[collectors.vmware]
url = "$(address vcenter)"
username = "administrator@vsphere.local"
password = "lab-vcenter-password"
instance = "lab-vcenter"

[collectors.proxmox]
url = "$(address proxmox)"
token_id = "agent@pve!halvix"
token_secret = "lab-proxmox-secret"
instance = "lab-cluster"
CONF

echo "== lab servers"
grep -v '^ready' "$tmp/lab.out"
echo "== agent (two collection cycles, 5 s apart)"
(cd "$tmp/cwd" && exec "$root/scripts/isolated.sh" "$tmp/state" "$agent") >"$tmp/agent.out" 2>&1 &
agent_pid=$!
tail -n +1 -f "$tmp/agent.out" --pid="$agent_pid" &
tail_pid=$!
for _ in $(seq 300); do
  [ "$(grep -c 'Collection cycle complete' "$tmp/agent.out")" -ge 2 ] && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
kill "$agent_pid" 2>/dev/null || true
wait "$agent_pid" 2>/dev/null || true
agent_pid=
sleep 0.2
kill "$tail_pid" 2>/dev/null || true
tail_pid=

echo "== what the lab received"
before=$(wc -l <"$tmp/lab.out")
kill -TERM "$lab_pid"
wait "$lab_pid" 2>/dev/null || true
lab_pid=
tail -n +"$((before + 1))" "$tmp/lab.out" | awk '
  function field(name,   i) { for (i = 2; i <= NF; i++) if (index($i, name "=") == 1) return substr($i, length(name) + 2); return "" }
  $1 == "summary" { heartbeats = field("heartbeats"); total = sprintf("%-9s %-13s %7s %8s %10s", "all", "", field("batches"), field("records"), field("bytes")) }
  $1 == "limits"  { rate = field("snipeit-rate"); max_results = field("snipeit-max-results"); cap = field("vcenter-list-limit"); cap_status = field("vcenter-list-status") }
  $1 == "releases" { releases = sprintf("Snipe-IT %s, Proxmox VE %s", field("snipeit"), field("proxmox")) }
  $1 == "refused" { split($2, kv, "="); refused = refused sprintf("  %s: %s answers refused\n", kv[1], kv[2]) }
  $1 == "source"  { rows[++n] = sprintf("%-9s %-13s %7s %8s %10s", field("type"), field("instance"), field("batches"), field("records"), field("bytes")) }
  END {
    printf "heartbeats: %s\n", heartbeats
    printf "servers played: %s\n", releases
    split(rate, r, "/")
    printf "vendor limits: Snipe-IT %s, at most %s rows a page\n", rate == "off" ? "throttle off" : sprintf("%s requests per %s s per token", r[1], r[2]), max_results
    printf "               vCenter machine list %s\n", cap == "off" ? "uncapped" : sprintf("at most %s machines (refused with %s)", cap, cap_status)
    printf "%s\n", refused == "" ? "  no request refused by them\n" : refused
    printf "%-9s %-13s %7s %8s %10s\n", "source", "instance", "batches", "records", "bytes"
    for (i = 1; i <= n; i++) print rows[i]
    print total
  }'
