#!/usr/bin/env bash
# The soak: the built agent runs against halvix-lab with one-second periods while the lab is
# restarted on the same ports with one set of faults after another (error statuses, closed and
# cut connections, malformed and over-deep bodies, redirects, slow answers), ending healthy.
# It fails when the agent dies, when its resident memory or open descriptors grow, when a due
# heartbeat or cycle was not taken, or when a log line has a shape the agent never writes.
#
# Usage: tests/soak/soak.sh BUILD_DIR
#   SOAK_SECONDS             total length (default 600)
#   SOAK_MODE                console (default): the console run, memory and descriptors checked;
#                            valgrind: `service run` under valgrind's leak checker, stopped by
#                            SIGTERM, no leak and no error allowed
#   SOAK_COLLECTION_SECONDS  collection period (default 2; the heartbeat period is always 1)
#   SOAK_KEEP                non-empty: keep the work directory and name it at the end
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
root=$(cd "$(dirname "$0")/../.." && pwd)
agent="$build/halvix-agent"
lab="$build/halvix-lab"
seconds=${SOAK_SECONDS:-600}
mode=${SOAK_MODE:-console}
period=${SOAK_COLLECTION_SECONDS:-2}
case "$mode" in console|valgrind) ;; *) echo "soak: unknown SOAK_MODE $mode" >&2; exit 2 ;; esac
tmp=$(mktemp -d "${TMPDIR:-/tmp}/halvix-soak.XXXXXX")
lab_pid= agent_pid=

cleanup() {
  [ -n "$agent_pid" ] && kill -KILL "$agent_pid" 2>/dev/null
  [ -n "$lab_pid" ] && kill -TERM "$lab_pid" 2>/dev/null
  wait 2>/dev/null
  if [ -n "${SOAK_KEEP:-}" ]; then echo "soak: kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
fail() {
  echo "soak: FAIL: $*" >&2
  if [ -s "$tmp/agent.out" ]; then
    echo "--- last agent lines" >&2
    tail -n 15 "$tmp/agent.out" >&2
  fi
  exit 1
}
now() { echo "$EPOCHREALTIME"; }
calc() { awk "BEGIN { x = ($*); if (x == int(x)) printf \"%d\\n\", x; else printf \"%.6f\\n\", x }"; }

# ---- the lab -------------------------------------------------------------------------------
# Small inventories keep a healthy cycle far shorter than a period, so every tick stays due on
# time except where a phase slows the answers down on purpose.
# Snipe-IT's throttle is off: a phase of short pages through redirects asks for hundreds of
# pages a minute, and its waits would hold cycles back where the soak measures the schedule.
lab_sizes=(--snipeit-assets 30 --proxmox-nodes 2 --proxmox-qemu 2 --proxmox-lxc 1
           --vcenter-vms 3 --vcenter-hosts 2 --threads 2 --snipeit-rate 0)
ports=()
lab_runs=0
start_lab() {
  local port_flags=() attempt
  if [ ${#ports[@]} -eq 4 ]; then
    port_flags=(--api-port "${ports[0]}" --snipeit-port "${ports[1]}"
                --proxmox-port "${ports[2]}" --vcenter-port "${ports[3]}")
  fi
  lab_runs=$((lab_runs + 1))
  # A port the previous lab has only just closed can take a moment to be free again.
  for attempt in $(seq 50); do
    "$lab" "${lab_sizes[@]}" "${port_flags[@]}" "$@" >"$tmp/lab.$lab_runs.out" \
      2>"$tmp/lab.$lab_runs.err" &
    lab_pid=$!
    for _ in $(seq 200); do
      grep -q '^ready' "$tmp/lab.$lab_runs.out" && return 0
      kill -0 "$lab_pid" 2>/dev/null || break
      sleep 0.02
    done
    wait "$lab_pid" 2>/dev/null || true
    lab_pid=
    grep -q 'cannot listen' "$tmp/lab.$lab_runs.err" || break
    sleep 0.1
  done
  fail "the lab did not start: $(cat "$tmp/lab.$lab_runs.err")"
}
stop_lab() {
  kill -TERM "$lab_pid"
  wait "$lab_pid" 2>/dev/null || true
  lab_pid=
}
address() { awk -v name="$1" '$1 == name { print $2 }' "$tmp/lab.1.out"; }

# Phases: a name and the lab's fault switches. Every fault phase is followed by the next one
# without a healthy gap; the run begins and ends healthy.
# In every fault phase at least one collector still succeeds, so that the ingest faults are met.
declare -A phase_faults=(
  [healthy]=""
  [status]="--fault api-heartbeat:status=500 --fault api-ingest:status=503
            --fault snipeit:status=401 --fault proxmox-qemu:status=500
            --fault vcenter-vm-detail:status=404"
  [close]="--fault api-heartbeat:close --fault api-ingest:cut --fault snipeit:cut
           --fault proxmox-qemu:close --fault vcenter-vm-list:close"
  [malformed]="--fault api-ingest:malformed --fault snipeit:malformed
               --fault proxmox-lxc:malformed --fault vcenter-vm-detail:deep
               --fault vcenter-host:malformed"
  [mixed]="--fault api-heartbeat:after=2,status=503 --fault snipeit:redirect=3,short=7
           --fault proxmox-nodes:duplicate --fault vcenter-session:malformed
           --fault api-ingest:duplicate"
  [delay]="--fault api-heartbeat:delay=2 --fault proxmox-nodes:delay=2
           --fault snipeit:trickle=1 --fault vcenter-vm-detail:close"
)
if [ "$mode" = valgrind ]; then
  fault_round=(status close malformed mixed)
  warm=$(calc "int($seconds / 6) > 3 ? int($seconds / 6) : 3")
  final=$(calc "int($seconds / 5) > 4 ? int($seconds / 5) : 4")
else
  fault_round=(status close malformed mixed delay healthy)
  warm=$(calc "int($seconds / 6) < 5 ? 5 : (int($seconds / 6) > 30 ? 30 : int($seconds / 6))")
  final=$(calc "int($seconds / 5) < 8 ? 8 : (int($seconds / 5) > 30 ? 30 : int($seconds / 5))")
fi
# The fault phases share what is left, in rounds, each phase at most 15 s long.
left=$((seconds - warm - final))
[ "$left" -ge ${#fault_round[@]} ] || fail "SOAK_SECONDS=$seconds is too short"
# A round's closing healthy phase is merged into the final one.
per_round=${#fault_round[@]}
rounds=$(calc "int(($left + 15 * $per_round - 1) / (15 * $per_round))")
count_of_phases=$((rounds * per_round))
[ "${fault_round[-1]}" = healthy ] && count_of_phases=$((count_of_phases - 1))
phase_len=$(calc "int($left / $count_of_phases)")
phases=(healthy)
lengths=("$warm")
for _ in $(seq "$rounds"); do
  for name in "${fault_round[@]}"; do phases+=("$name"); lengths+=("$phase_len"); done
done
[ "${phases[-1]}" = healthy ] && unset 'phases[-1]' 'lengths[-1]'
phases+=(healthy)
lengths+=("$final")

# ---- the agent ----------------------------------------------------------------------------
start_lab
ports=()
for name in api snipeit proxmox vcenter; do ports+=("$(address "$name" | sed 's/.*://')"); done
api=$(address api)
mkdir -p "$tmp/cwd"
cat >"$tmp/cwd/agent.conf" <<CONF
[agent]
name = "soak-agent"
tenant_id = "0f8fad5b-d9cb-469f-a165-70867728950e"

[api]
endpoint = "$api"

[schedule]
heartbeat_interval_seconds = 1
collection_interval_seconds = $period

[collectors.snipeit]
url = "$(address snipeit)"
api_token = "lab-snipeit-token"
instance = "soak-snipeit"

[collectors.vmware]
url = "$(address vcenter)"
username = "administrator@vsphere.local"
password = "lab-vcenter-password"
instance = "soak-vcenter"

[collectors.proxmox]
url = "$(address proxmox)"
token_id = "agent@pve!halvix"
token_secret = "lab-proxmox-secret"
instance = "soak-cluster"
CONF

command=("$agent")
if [ "$mode" = valgrind ]; then
  command=(valgrind --leak-check=full --show-leak-kinds=definite,indirect
           --errors-for-leak-kinds=definite,indirect --error-exitcode=1
           --log-file="$tmp/valgrind.log" "$agent" service run)
fi
out="$tmp/agent.out"
(cd "$tmp/cwd" && NO_COLOR=1 exec "$root/scripts/isolated.sh" "$tmp/state" "${command[@]}") \
  >"$out" 2>"$tmp/agent.err" &
agent_pid=$!

alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$agent_pid/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
# T0 is when the timers were made: the initial heartbeat follows at once.
limit=$(calc "$(now) + 60")
until grep -q 'Sending heartbeat' "$out"; do
  alive || fail "the agent ended during start-up: $(cat "$tmp/agent.err")"
  [ "$(calc "$(now) > $limit")" = 1 ] && fail "no heartbeat within 60 s"
  sleep 0.01
done
t0=$(now)
# The wrapper execs its way into the agent, so the pid is the agent's own by now.
want_comm=halvix-agent
[ "$mode" = valgrind ] && want_comm=memcheck-amd64-
[ "$(cat "/proc/$agent_pid/comm")" = "$want_comm" ] ||
  fail "pid $agent_pid is $(cat "/proc/$agent_pid/comm"), not the agent"

rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$agent_pid/status"; }
fd_count() { find "/proc/$agent_pid/fd" -mindepth 1 -maxdepth 1 | wc -l; }
count() { grep -c -E -e "$1" "$out" || true; }

# Sleeps until `until` (epoch seconds), making sure the agent lives throughout.
watch_until() {
  while [ "$(calc "$(now) < $1")" = 1 ]; do
    alive || fail "the agent died at $(calc "$(now) - $t0") s: $(tail -n 3 "$tmp/agent.err")"
    sleep 0.2
  done
}

echo "soak: $mode run of about $seconds s, heartbeat 1 s, collection ${period} s," \
     "${#phases[@]} phases"
rss_peak=0 fd_peak=0 rss_warm= fd_warm=
elapsed_at=$t0
for i in "${!phases[@]}"; do
  name=${phases[$i]}
  if [ "$i" -gt 0 ]; then
    stop_lab
    # shellcheck disable=SC2086  # the switches are words
    start_lab ${phase_faults[$name]}
  fi
  elapsed_at=$(calc "$elapsed_at + ${lengths[$i]}")
  watch_until "$elapsed_at"
  if [ "$mode" = console ]; then
    rss=$(rss_kb) fds=$(fd_count)
    [ "$rss" -gt "$rss_peak" ] && rss_peak=$rss
    [ "$fds" -gt "$fd_peak" ] && fd_peak=$fds
    [ -z "$rss_warm" ] && rss_warm=$rss fd_warm=$fds
    printf 'soak: %6.1f s  %-9s rss %6d kB  fds %3d\n' "$(calc "$(now) - $t0")" "$name" "$rss" "$fds"
  else
    printf 'soak: %6.1f s  %-9s\n' "$(calc "$(now) - $t0")" "$name"
  fi
done

# The counts are read half-way between two due instants: everything due is long done by then
# (a healthy cycle takes milliseconds) and the next tick is still half a second away.
sample_at=$(calc "$t0 + int($(now) - $t0) + 1.5")
watch_until "$sample_at"
elapsed=$(calc "$(now) - $t0")
heartbeats=$(count ' INFO halvix_agent: Sending heartbeat$')
heartbeats_ok=$(count ' INFO halvix_agent: Heartbeat successful$')
heartbeats_failed=$(count '^ERROR halvix_agent: Heartbeat failed: ')
cycles=$(count ' INFO halvix_agent: Running collectors$')
cycles_done=$(count ' INFO halvix_agent: Collection cycle complete$')
if [ "$mode" = console ]; then
  rss_end=$(rss_kb) fds_end=$(fd_count)
  [ "$rss_end" -gt "$rss_peak" ] && rss_peak=$rss_end
  [ "$fds_end" -gt "$fd_peak" ] && fd_peak=$fds_end
fi

# ---- stop ---------------------------------------------------------------------------------
kill -TERM "$agent_pid"
status=0
wait "$agent_pid" || status=$?
agent_pid=
stop_lab

# ---- figures ------------------------------------------------------------------------------
echo "soak: figures after $(printf '%.1f' "$elapsed") s since the first heartbeat" \
     "($lab_runs lab runs)"
if [ "$mode" = console ]; then
  echo "soak: rss warm-up ${rss_warm} kB, end ${rss_end} kB, peak ${rss_peak} kB;" \
       "fds warm-up ${fd_warm}, end ${fds_end}, peak ${fd_peak}"
fi
due_heartbeats=$(calc "int($elapsed) + 1")
due_cycles=$(calc "int($elapsed / $period)")
echo "soak: heartbeats ${heartbeats} sent (due ${due_heartbeats}): ${heartbeats_ok} successful," \
     "${heartbeats_failed} failed"
echo "soak: cycles ${cycles} started, ${cycles_done} complete (due ${due_cycles})"
echo "soak: errors and warnings by kind:"
{ grep -E '^(ERROR| WARN)' "$out" || true; } |
  sed -E -e 's/^(ERROR| WARN) [^ ]+ //' -e 's/127\.0\.0\.1:[0-9]+/LAB/g' \
         -e 's/port [0-9]+ after [0-9]+ ms/port P after T ms/' -e 's/with [0-9]+ bytes/with N bytes/' |
  sort | uniq -c | sort -rn | sed 's/^/soak:   /'
echo "soak: accepted batches: $(count 'Ingest accepted: ')"
# What reached the lab, beside what the agent meant to send (less what found no lab listening):
# more requests than that means a request went out twice.
lab_requests() {
  cat "$tmp"/lab.*.out | awk -v want="$1" '$1 == "requests" {
    for (i = 2; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == want) n += kv[2] } }
    END { print n + 0 }'
}
refused='error sending request for url \([^)]*\): Couldn.t connect to server'
echo "soak: heartbeat requests at the lab $(lab_requests api-heartbeat)," \
     "sent $heartbeats less $(count "Heartbeat failed: .*$refused") refused"
echo "soak: ingest requests at the lab $(lab_requests api-ingest)," \
     "sent $(count 'Collected [0-9]+ records from') less $(count "ingest failed: .*$refused") refused"

# ---- checks -------------------------------------------------------------------------------
problems=()
if [ "$mode" = console ]; then
  [ "$status" -eq 143 ] || problems+=("the console run ended with status $status, not by SIGTERM")
  [ "$rss_end" -le $((rss_warm + 2048)) ] ||
    problems+=("resident memory grew: ${rss_warm} kB after warm-up, ${rss_end} kB at the end")
  [ "$fds_end" -le $((fd_warm + 2)) ] ||
    problems+=("open descriptors grew: ${fd_warm} after warm-up, ${fds_end} at the end")
else
  [ "$status" -eq 0 ] || problems+=("valgrind ended with status $status")
  grep -q 'Shutdown signal received, stopping agent' "$out" ||
    problems+=("the service run did not log its shutdown")
  # With nothing left on the heap at exit valgrind prints no per-kind lines at all.
  if ! grep -q 'All heap blocks were freed -- no leaks are possible' "$tmp/valgrind.log"; then
    for kind in "definitely lost" "indirectly lost"; do
      grep -q "$kind: 0 bytes in 0 blocks" "$tmp/valgrind.log" ||
        problems+=("valgrind: $(grep "$kind:" "$tmp/valgrind.log" | sed 's/^==[0-9]*== *//')")
    done
  fi
  grep -q 'ERROR SUMMARY: 0 errors' "$tmp/valgrind.log" ||
    problems+=("valgrind: $(grep 'ERROR SUMMARY' "$tmp/valgrind.log" | sed 's/^==[0-9]*== *//')")
  echo "soak: valgrind:"
  sed -n -E -e 's/^==[0-9]+== +//' \
    -e '/in use at exit|total heap usage|All heap blocks|(definitely|indirectly|possibly) lost:|still reachable:|ERROR SUMMARY/p' \
    "$tmp/valgrind.log" | sed 's/^/soak:   /'
fi
in_range() { [ "$(calc "$2 <= $1 && $1 <= $3")" = 1 ]; }
in_range "$heartbeats" "int($elapsed)" "$elapsed + 1" ||
  problems+=("${heartbeats} heartbeats in ${elapsed} s: a due tick was missed or one too many")
in_range "$cycles" "int($elapsed / $period)" "$elapsed / $period + 1" ||
  problems+=("${cycles} cycles in ${elapsed} s at ${period} s: a due tick was missed or one too many")
[ "$heartbeats" -eq $((heartbeats_ok + heartbeats_failed)) ] ||
  problems+=("${heartbeats} heartbeats sent but ${heartbeats_ok} + ${heartbeats_failed} outcomes")
[ "$cycles_done" -eq "$cycles" ] || problems+=("${cycles} cycles started, ${cycles_done} complete")

# Every line is one of the shapes the run loop, the cycle, ingest and the collectors write.
url='https?://[^ ]+'
name='(SnipeIT|VMware|Proxmox)'
cause='(: .+)'
status_error="HTTP status (client|server) error \\([0-9]{3}( [A-Za-z' -]+)?\\) for url \\($url\\)"
uuid='[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}'
cat >"$tmp/shapes" <<SHAPES
^ INFO halvix_agent: Agent starting$
^ INFO halvix_agent: Configuration loaded from \./agent\.conf$
^ INFO halvix_agent: Agent name: soak-agent$
^ INFO halvix_agent: API endpoint: $api$
^ INFO halvix_agent::identity: Generated new agent ID: $uuid$
^ INFO halvix_agent: Agent ID: $uuid$
^ INFO halvix_agent: Sending heartbeat$
^ INFO halvix_agent: Heartbeat successful$
^ERROR halvix_agent: Heartbeat failed: Failed to send heartbeat to $api/v1/agents/heartbeat$cause$
^ERROR halvix_agent: Heartbeat failed: Heartbeat rejected by API: $status_error$
^ INFO halvix_agent: Running collectors$
^ INFO halvix_agent: Collecting from SnipeIT \(soak-snipeit\)$
^ INFO halvix_agent: Collecting from VMware \(soak-vcenter\)$
^ INFO halvix_agent: Collecting from Proxmox \(soak-cluster\)$
^ INFO halvix_agent: Collected [0-9]+ records from $name$
^ INFO halvix_agent::ingest: Ingest accepted: batchId=[^ ]+ status=[^ ]+ records=[0-9]+$
^ INFO halvix_agent: $name ingest complete$
^ INFO halvix_agent: Collection cycle complete$
^ERROR halvix_agent: $name ingest failed: Failed to send ingest batch to $api/v1/ingest$cause$
^ERROR halvix_agent: $name ingest failed: Ingest rejected by API: $status_error$
^ERROR halvix_agent: SnipeIT collection failed: Failed to reach Snipe-IT at $url$cause$
^ERROR halvix_agent: SnipeIT collection failed: Snipe-IT returned error status: $status_error$
^ERROR halvix_agent: SnipeIT collection failed: Failed to parse Snipe-IT response$cause$
^ERROR halvix_agent: SnipeIT collection failed: Snipe-IT did not page as asked$cause$
^ERROR halvix_agent: VMware collection failed: Failed to reach vCenter at $url$cause$
^ERROR halvix_agent: VMware collection failed: vCenter session create returned error: $status_error$
^ERROR halvix_agent: VMware collection failed: Failed to parse vCenter session response$cause$
^ERROR halvix_agent: VMware collection failed: Failed to list vCenter VMs$cause$
^ERROR halvix_agent: VMware collection failed: vCenter VM list returned error: $status_error$
^ERROR halvix_agent: VMware collection failed: Failed to parse vCenter VM list$cause$
^ERROR halvix_agent: VMware collection failed: vCenter no longer accepts the session: $status_error$
^ERROR halvix_agent: Proxmox collection failed: Failed to reach Proxmox at $url$cause$
^ERROR halvix_agent: Proxmox collection failed: Proxmox nodes list returned error: $status_error$
^ERROR halvix_agent: Proxmox collection failed: Failed to parse Proxmox nodes response$cause$
^ WARN halvix_agent::collectors::proxmox: Failed to list QEMU VMs on [^ ]+$cause$
^ WARN halvix_agent::collectors::proxmox: Failed to list LXC containers on [^ ]+$cause$
^ WARN halvix_agent::collectors::vmware: Failed to fetch VM detail for [^ ]+$cause$
^ INFO halvix_agent: Shutdown signal received, stopping agent$
SHAPES
unknown=$(grep -v -E -f "$tmp/shapes" "$out" || true)
[ -z "$unknown" ] || problems+=("log lines of no known shape:
$(echo "$unknown" | sort | uniq -c | sort -rn | head -n 10)")
[ ! -s "$tmp/agent.err" ] || [ "$mode" = valgrind ] ||
  problems+=("the agent wrote to standard error: $(head -n 5 "$tmp/agent.err")")

if [ ${#problems[@]} -gt 0 ]; then
  for problem in "${problems[@]}"; do echo "soak: FAIL: $problem" >&2; done
  [ "$mode" = valgrind ] && grep -A 30 -E 'definitely lost in|indirectly lost in|Invalid|uninitialised' \
    "$tmp/valgrind.log" | head -n 80 >&2
  exit 1
fi
echo "soak: PASS"
