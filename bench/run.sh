#!/usr/bin/env bash
# The benchmarks: each scenario runs the agent (one collection cycle through the bench driver,
# the agent's own code), the floor (curl doing the same HTTP requests in one process with
# connection reuse, then posting the reference's batch, a body of the same size) and the
# reference (bench/reference.py, Python's standard library doing the whole job), BENCH_RUNS
# times, and reports medians, ratios and whether each target holds. The lab serves the pages;
# the batches of all three go to nginx (bench/ingest_floor.py), which reads a body at memory
# speed and answers only once it has all of it, so the floor is the network and not the
# lab's ingest reading. The Snipe-IT scenarios also save their pages and time the page reader
# alone on them (halvix-reader-bench).
# Usage: bench/run.sh BUILD_DIR   (results: bench/RESULTS.md)
# Variables: BENCH_RUNS (runs per scenario, default 3), BENCH_SCENARIOS (a space-separated
# choice of snipeit-100k snipeit-100k-plain vcenter-10k proxmox-200 scaling idle
# snipeit-100k-deployed vcenter-10k-deployed hostile-memory; default all; `scaling` is snipeit-10k and
# snipeit-300k beside snipeit-100k), IDLE_SECONDS (default 60), BENCH_DEPLOYED_RUNS (runs of
# snipeit-100k-deployed, default 1: it is mostly the throttle's minute).
# snipeit-100k is served as Snipe-IT serves it (PHP's escapes), snipeit-100k-plain as compact
# UTF-8 JSON. The speed scenarios run with the vendors' limits off; the two "deployed" ones with
# them on, as the lab has them by default: Snipe-IT's 120 requests a minute, vCenter's
# 4,000-machine list.
set -uo pipefail
build=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/.." && pwd)
reps=${BENCH_RUNS:-${REPS:-3}}
all_scenarios="snipeit-100k snipeit-100k-plain vcenter-10k proxmox-200 scaling idle snipeit-100k-deployed vcenter-10k-deployed hostile-memory"
scenarios=${BENCH_SCENARIOS:-$all_scenarios}
deployed_runs=${BENCH_DEPLOYED_RUNS:-1}
idle_seconds=${IDLE_SECONDS:-60}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/halvix-bench.XXXXXX")
lab_pid= agent_pid= nginx_pid=
cleanup() {
  for pid in $agent_pid $lab_pid $nginx_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
results="$tmp/results.tsv"
readers="$tmp/reader.tsv"
: >"$results"
: >"$readers"
deployed="$tmp/deployed.tsv"
: >"$deployed"

# nginx as the ingest floor, for the whole run, on a free loopback port.
start_nginx() {
  mkdir -p "$tmp/nginx"
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 "$root/bench/ingest_floor.py" config "$tmp/nginx" "$port"
  nginx -c "$tmp/nginx/nginx.conf" -p "$tmp/nginx" -e "$tmp/nginx/error.log" &
  nginx_pid=$!
  ingest="http://127.0.0.1:$port"
  for _ in $(seq 100); do
    curl -s -o /dev/null -H 'content-type: application/json' --data-binary '{}' "$ingest/v1/ingest" &&
      return 0
    sleep 0.1
  done
  echo "nginx did not start: $(cat "$tmp/nginx/error.log")" >&2
  exit 1
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
m() { printf '%s\n' "$@" | median; }  # the median of the arguments
# What halvix-bench reported of its last cycle on its standard error: "wall cpu maxrss_kb".
agent_figures() { sed -n 's/wall_s=\([^ ]*\) cpu_s=\([^ ]*\) maxrss_kb=\(.*\)/\1 \2 \3/p' "$tmp/agent.err"; }

start_lab() {
  "$build/halvix-lab" "$@" >"$tmp/lab.out" 2>"$tmp/lab.err" &
  lab_pid=$!
  for _ in $(seq 600); do grep -q '^ready' "$tmp/lab.out" && return 0; sleep 0.1; done
  echo "the lab did not start: $(cat "$tmp/lab.err")" >&2
  exit 1
}
stop_lab() { kill "$lab_pid"; wait "$lab_pid" 2>/dev/null; lab_pid=; }
address() { awk -v name="$1" '$1 == name { print $2 }' "$tmp/lab.out"; }

agent_conf() {  # KIND -> a configuration with that one collector
  cat <<CONF
[agent]
name = "bench"
tenant_id = "0f8fad5b-d9cb-469f-a165-70867728950e"
[api]
endpoint = "$ingest"
[schedule]
heartbeat_interval_seconds = 3600
collection_interval_seconds = 3600
CONF
  case $1 in
    snipeit) printf '[collectors.snipeit]\nurl = "%s"\napi_token = "lab-snipeit-token"\n' \
               "$(address snipeit)" ;;
    vcenter) printf '[collectors.vmware]\nurl = "%s"\nusername = "administrator@vsphere.local"\npassword = "lab-vcenter-password"\n' \
               "$(address vcenter)" ;;
    proxmox) printf '[collectors.proxmox]\nurl = "%s"\ntoken_id = "agent@pve!halvix"\ntoken_secret = "lab-proxmox-secret"\n' \
               "$(address proxmox)" ;;
  esac
}

# Runs a command under /usr/bin/time; prints "wall cpu maxrss_kb".
timed() { /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" "$@" >/dev/null 2>"$tmp/cmd.err" ||
            { echo "failed: $* : $(tail -3 "$tmp/cmd.err")" >&2; }
          awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$tmp/time"; }

# Saves the 200 pages of a Snipe-IT lab and times the page reader on them: "name cpu_s mb_s".
reader_bench() {
  local name=$1 source=$2 pages=$tmp/pages
  rm -rf "$pages"
  mkdir -p "$pages"
  curl -s -H "authorization: Bearer lab-snipeit-token" -H "accept: application/json" \
    "$source/api/v1/hardware?limit=500&offset=[0-99500:500]&sort=id&order=asc" -o "$pages/page-#1.json"
  local line
  line=$("$build/halvix-reader-bench" --passes 5 "$pages"/page-*.json) ||
    { echo "reader bench failed" >&2; return; }
  printf '%s\t%s\n' "$name" "$line" >>"$readers"
  rm -rf "$pages"
}

# Hostile-page memory: pages no server should send, each read once by halvix-reader-bench
# --memory in a process of its own: "name bytes growth_kb read" lines in hostile.tsv, beside
# the results (report.py finds it there). The pages: 24 million tiny rows in 48 MiB, tiny rows
# up to the HTTP client's 256 MiB body cap, and rows of about 280 bytes up to the cap.
hostile_memory() {
  echo "== hostile-page memory" >&2
  local page=$tmp/hostile.json line
  : >"$tmp/hostile.tsv"
  for shape in "tiny-48MiB 0 50331648" "tiny-cap 0 268435456" "rows-cap row 268435456"; do
    set -- $shape
    python3 - "$2" "$3" "$page" <<'PY'
import sys
kind, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
row = "0" if kind == "0" else '{"name":"' + "n" * 240 + '","id":12345,"asset_tag":"A"}'
head, tail = '{"total":1,"rows":[', "0]}"
count = (size - len(head) - len(tail)) // (len(row) + 1)
with open(path, "w") as out:
    out.write(head)
    out.write((row + ",") * count)
    out.write(tail)
PY
    line=$("$build/halvix-reader-bench" --memory "$page") ||
      { echo "hostile-page bench failed" >&2; continue; }
    printf '%s\t%s\n' "$1" "$line" >>"$tmp/hostile.tsv"
  done
  rm -f "$page"
}

# scenario NAME KIND ASSETS WITH_REFERENCE LAB_ARGS...
scenario() {
  local name=$1 kind=$2 assets=$3 with_reference=$4
  shift 4
  echo "== $name" >&2
  start_lab "$@"
  local source
  source=$(address "$kind")
  agent_conf "$kind" >"$tmp/agent.conf"
  # The reference's batch is the floor's post body; made once even when the reference is skipped.
  python3 "$root/bench/reference.py" "$kind" "$source" "$ingest" "$tmp/body.json" \
    || { echo "reference failed" >&2; exit 1; }
  python3 "$root/bench/floor.py" "$kind" "$source" "$ingest" "$tmp/body.json" "$assets" \
    >"$tmp/floor.cfg"
  # The GET requests alone: what the lab's answers cost without the ingest post; and the post
  # alone, what the ingest floor costs.
  python3 "$root/bench/floor.py" "$kind" "$source" "$ingest" "$tmp/body.json" "$assets" \
    gets >"$tmp/gets.cfg"
  python3 "$root/bench/floor.py" "$kind" "$source" "$ingest" "$tmp/body.json" "$assets" \
    post >"$tmp/post.cfg"
  local body_size
  body_size=$(stat -c %s "$tmp/body.json")
  local agent_wall=() agent_cpu=() agent_rss=() floor=() gets=() post=() ref=()
  for _ in $(seq "$reps"); do
    read -r w _ _ < <(timed curl -K "$tmp/floor.cfg"); floor+=("$w")
    read -r w _ _ < <(timed curl -K "$tmp/gets.cfg"); gets+=("$w")
    read -r w _ _ < <(timed curl -K "$tmp/post.cfg"); post+=("$w")
    "$build/halvix-bench" "$tmp/agent.conf" >"$tmp/agent.log" 2>"$tmp/agent.err"
    grep -q 'ingest complete' "$tmp/agent.log" || { echo "agent cycle failed:" >&2; cat "$tmp/agent.log" >&2; }
    read -r w c r < <(agent_figures)
    agent_wall+=("$w"); agent_cpu+=("$c"); agent_rss+=("$r")
    if [ "$with_reference" = yes ]; then
      read -r w _ _ < <(timed python3 "$root/bench/reference.py" "$kind" "$source" \
                         "$ingest" "$tmp/ref-body.json"); ref+=("$w")
    fi
  done
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$assets" "$(m "${agent_wall[@]}")" \
    "$(m "${agent_cpu[@]}")" "$(m "${agent_rss[@]}")" "$(m "${floor[@]}")" "$(m "${gets[@]}")" \
    "$( [ ${#ref[@]} -gt 0 ] && m "${ref[@]}" || echo -)" "$body_size" "$(m "${post[@]}")" >>"$results"
  case $name in snipeit-100k|snipeit-100k-plain) reader_bench "$name" "$source" ;; esac
  stop_lab
}

idle() {
  echo "== idle (${idle_seconds} s)" >&2
  start_lab
  local state="$tmp/idle-state"
  mkdir -p "$state/etc-halvix"
  cat >"$state/etc-halvix/agent.conf" <<CONF
[agent]
name = "bench-idle"
tenant_id = "0f8fad5b-d9cb-469f-a165-70867728950e"
[api]
endpoint = "$(address api)"
[schedule]
heartbeat_interval_seconds = 1
collection_interval_seconds = 3600
CONF
  "$root/scripts/isolated.sh" "$state" "$build/halvix-agent" >"$tmp/idle.log" 2>&1 &
  agent_pid=$!
  sleep 2  # start-up and the first heartbeat are not idle time
  local ticks0 ticks1 hz
  hz=$(getconf CLK_TCK)
  ticks0=$(awk '{ print $14 + $15 }' "/proc/$agent_pid/stat")
  sleep "$idle_seconds"
  ticks1=$(awk '{ print $14 + $15 }' "/proc/$agent_pid/stat")
  local rss beats anon pss
  rss=$(awk '/^VmHWM/ { print $2 }' "/proc/$agent_pid/status")
  # What of it is the agent's own (anonymous) memory, and its proportional share of the pages
  # it shares with other processes (mostly the system's TLS and HTTP libraries).
  anon=$(awk '/^RssAnon/ { print $2 }' "/proc/$agent_pid/status")
  pss=$(awk '/^Pss:/ { print $2 }' "/proc/$agent_pid/smaps_rollup")
  kill "$agent_pid"; wait "$agent_pid" 2>/dev/null; agent_pid=
  beats=$(grep -c 'Heartbeat successful' "$tmp/idle.log")
  printf 'idle\t%s\t%s\t%s\t%s\t%s\t%s\n' "$idle_seconds" \
    "$(awk -v t=$((ticks1 - ticks0)) -v hz="$hz" -v s="$idle_seconds" 'BEGIN { printf "%.3f", 100 * t / hz / s }')" \
    "$rss" "$beats" "$anon" "$pss" >"$tmp/idle.tsv"
  stop_lab
}

# Snipe-IT with its throttle on: the whole cycle, the waits it asks for included, each run on a
# fresh lab so that it starts with a full budget. Only the agent: curl has no pacing to compare.
deployed_snipeit() {
  echo "== snipeit-100k-deployed" >&2
  local walls=() cpus=() rsss=() waits=() failed=0 w c r
  for _ in $(seq "$deployed_runs"); do
    start_lab --snipeit-assets 100000
    agent_conf snipeit >"$tmp/agent.conf"
    "$build/halvix-bench" "$tmp/agent.conf" >"$tmp/agent.log" 2>"$tmp/agent.err"
    grep -q 'SnipeIT ingest complete' "$tmp/agent.log" || { failed=$((failed + 1)); cat "$tmp/agent.log" >&2; }
    waits+=("$(grep -c 'collectors::snipeit: Snipe-IT' "$tmp/agent.log")")
    read -r w c r < <(agent_figures)
    walls+=("$w"); cpus+=("$c"); rsss+=("$r")
    stop_lab
  done
  printf 'snipeit-100k-deployed\t100000\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(m "${walls[@]}")" \
    "$(m "${cpus[@]}")" "$(m "${rsss[@]}")" "$(m "${waits[@]}")" "$failed" "$deployed_runs" >>"$deployed"
}

wanted() { case " $scenarios " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
for name in $scenarios; do
  case $name in
    snipeit-100k|snipeit-100k-plain|vcenter-10k|proxmox-200|scaling|idle|snipeit-100k-deployed|vcenter-10k-deployed|hostile-memory) ;;
    *) echo "unknown scenario $name ($all_scenarios)" >&2
       exit 2 ;;
  esac
done

# The machine, for the record: the figures mean little without its size and how busy it was.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)
start_nginx
floor_check=$(python3 "$root/bench/ingest_floor.py" check "$ingest") ||
  { echo "$floor_check" >&2; exit 1; }
# The speed scenarios measure the agent's own work, so the vendors' limits are off in them.
unlimited=(--snipeit-rate 0 --vcenter-list-limit 0)
wanted snipeit-100k || wanted scaling &&
  scenario snipeit-100k snipeit 100000 yes --snipeit-assets 100000 --snipeit-encoding php "${unlimited[@]}"
wanted snipeit-100k-plain &&
  scenario snipeit-100k-plain snipeit 100000 yes --snipeit-assets 100000 --snipeit-encoding plain "${unlimited[@]}"
wanted vcenter-10k && scenario vcenter-10k vcenter 10000 yes --vcenter-vms 10000 --vcenter-hosts 50 "${unlimited[@]}"
wanted proxmox-200 && scenario proxmox-200 proxmox 200 yes --proxmox-nodes 200 --proxmox-qemu 25 --proxmox-lxc 25
if wanted scaling; then
  scenario snipeit-10k snipeit 10000 no --snipeit-assets 10000 "${unlimited[@]}"
  scenario snipeit-300k snipeit 300000 no --snipeit-assets 300000 "${unlimited[@]}"
fi
wanted idle && idle
# As deployed: the lab's defaults, the vendors' limits on.
wanted snipeit-100k-deployed && deployed_snipeit
wanted vcenter-10k-deployed && scenario vcenter-10k-deployed vcenter 10000 no --vcenter-vms 10000 --vcenter-hosts 50
wanted hostile-memory && hostile_memory
{
  echo "cores $(nproc)"
  echo "cpu $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
  echo "load_before $load_before"
  echo "load_after $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "seconds $(( $(date +%s) - started ))"
  echo "scenarios $scenarios"
  echo "ingest_floor nginx $(nginx -v 2>&1 | sed 's/.*nginx\///'), $floor_check"
} >"$tmp/machine.txt"

python3 "$root/bench/report.py" "$results" "$tmp/idle.tsv" "$reps" "$tmp/machine.txt" "$readers" \
  "$deployed" |
  tee "$root/bench/RESULTS.md"
