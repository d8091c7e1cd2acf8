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
# Usage: bench/run.sh BUILD_DIR [WINDOWS_BUILD_DIR]   (results: bench/RESULTS.md)
# Variables: BENCH_RUNS (runs per scenario, default 3), BENCH_SCENARIOS (a space-separated
# choice of snipeit-100k snipeit-100k-plain vcenter-10k proxmox-200 scaling idle
# snipeit-100k-deployed vcenter-10k-deployed snipeit-100k-tls vcenter-10k-tls proxmox-200-tls
# cycle-tls windows-reader windows-cycle windows-roots hostile-memory; default all; `scaling`
# is snipeit-10k and snipeit-300k beside snipeit-100k), IDLE_SECONDS (default 60), BENCH_DEPLOYED_RUNS (runs of snipeit-100k-deployed, default 1: it
# is mostly the throttle's minute), JOBS (parallel jobs of the TLS scenarios' build, default 6).
# The "-tls" scenarios put nginx terminating TLS in front of every server, for the agent and for
# curl alike, and count the TLS handshakes each side made; cycle-tls is one whole cycle of the
# three collectors. The "windows-" ones run the Windows build's bench executables under Wine
# beside the Linux ones (windows-cycle is proxmox-200, vcenter-10k and snipeit-100k).
# snipeit-100k is served as Snipe-IT serves it (PHP's escapes), snipeit-100k-plain as compact
# UTF-8 JSON. The speed scenarios run with the vendors' limits off; the two "deployed" ones with
# them on, as the lab has them by default: Snipe-IT's 120 requests a minute, vCenter's
# 4,000-machine list.
set -uo pipefail
build=$(realpath "${1:-build}")
# The Windows build folder with the bench's .exe files (make windows-bench), for the Wine scenarios.
win_build=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
reps=${BENCH_RUNS:-${REPS:-3}}
all_scenarios="snipeit-100k snipeit-100k-plain vcenter-10k proxmox-200 scaling idle snipeit-100k-deployed vcenter-10k-deployed snipeit-100k-tls vcenter-10k-tls proxmox-200-tls cycle-tls windows-reader windows-cycle windows-roots hostile-memory"
scenarios=${BENCH_SCENARIOS:-$all_scenarios}
deployed_runs=${BENCH_DEPLOYED_RUNS:-1}
idle_seconds=${IDLE_SECONDS:-60}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/halvix-bench.XXXXXX")
lab_pid= agent_pid= nginx_pid=
cleanup() {
  for pid in $agent_pid $lab_pid $nginx_pid ${tls_nginx_pid:-}; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [ -z "${wine_started:-}" ] || stop_wine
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

# The 200 pages of a Snipe-IT lab of 100,000 assets, as the collector asks for them, into DIR.
save_pages() {
  rm -rf "$2"
  mkdir -p "$2"
  curl -s -H "authorization: Bearer lab-snipeit-token" -H "accept: application/json" \
    "$1/api/v1/hardware?limit=500&offset=[0-99500:500]&sort=id&order=asc" -o "$2/page-#1.json"
}

# Saves the 200 pages of a Snipe-IT lab and times the page reader on them: "name facts", the
# facts of the run with the median CPU time of $reps runs (each the median of its 5 passes), as
# the other lines take the median of their runs.
reader_bench() {
  local name=$1 source=$2 pages=$tmp/pages
  save_pages "$source" "$pages"
  local lines=() line
  for _ in $(seq "$reps"); do
    line=$("$build/halvix-reader-bench" --passes 5 "$pages"/page-*.json) ||
      { echo "reader bench failed" >&2; rm -rf "$pages"; return; }
    lines+=("$line")
  done
  line=$(printf '%s\n' "${lines[@]}" | sort -t= -k5,5n | sed -n "$(( (${#lines[@]} + 1) / 2 ))p")
  printf '%s\t%s\n' "$name" "$line" >>"$readers"
  rm -rf "$pages"
}

# Hostile-page memory: pages no server should send, each read once by halvix-reader-bench
# --memory in a process of its own: "name bytes growth_kb read" lines in hostile.tsv, beside
# the results (report.py finds it there). The pages: 24 million tiny rows in 48 MiB, tiny rows
# up to the HTTP client's 256 MiB body cap, and rows of about 280 bytes up to the cap; then
# pages poisoned by one number that underflows (a reader that cannot take it would leave the
# whole page to a slower one): first in 48 MiB of tiny objects, and as the total before rows of
# about 280 bytes up to the cap; and pages read as a page the one-pass reader declined is read,
# whatever made it decline (no escape or nesting that the full reader takes is declined).
hostile_memory() {
  echo "== hostile-page memory" >&2
  local page=$tmp/hostile.json line name kind size first total how
  : >"$tmp/hostile.tsv"
  for shape in "tiny-48MiB 0 50331648 - 1 fast" "tiny-cap 0 268435456 - 1 fast" \
               "rows-cap row 268435456 - 1 fast" \
               "underflow-first-48MiB object 50331648 1e-400 1 fast" \
               "underflow-total-cap row 268435456 - -1e-400 fast" \
               "declined-tiny-48MiB object 50331648 - 1 declined" \
               "declined-rows-cap row 268435456 - 1 declined"; do
    read -r name kind size first total how <<<"$shape"
    python3 - "$kind" "$size" "$first" "$total" "$page" <<'PY'
import sys
kind, size, first, total, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
row = {"0": "0", "object": '{"a":0}',
       "row": '{"name":"' + "n" * 240 + '","id":12345,"asset_tag":"A"}'}[kind]
head, tail = '{"total":' + total + ',"rows":[' + ("" if first == "-" else first + ","), "0]}"
count = (size - len(head) - len(tail)) // (len(row) + 1)
with open(path, "w") as out:
    out.write(head)
    out.write((row + ",") * count)
    out.write(tail)
PY
    local options=(--memory)
    [ "$how" = declined ] && options+=(--declined)
    line=$("$build/halvix-reader-bench" "${options[@]}" "$page") ||
      { echo "hostile-page bench failed" >&2; continue; }
    printf '%s\t%s\n' "$name" "$line" >>"$tmp/hostile.tsv"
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

# ---- TLS as deployed: every server behind nginx terminating TLS, the agent and curl alike ----
# A throw-away authority and a certificate for 127.0.0.1 from it, made for this run; the roots
# both sides trust are the public bundle the agent embeds plus that authority, so each pays what
# the deployed agent pays to load its roots. The agent side is a bench-only build of
# halvix-bench with those roots compiled in as its built-in bundle, in a build folder of its own
# ($build/bench-tls), with the main build's flags; the product never trusts them.
tls_nginx_pid=
tls_certs() {
  local dir=$tmp/tls
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 \
    -subj "/CN=Halvix bench throw-away CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null &&
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null &&
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    >"$dir/server.ext" &&
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -out "$dir/server.pem" -days 2 -extfile "$dir/server.ext" 2>/dev/null ||
    { echo "cannot make the bench's certificates" >&2; exit 1; }
  # The product's roots (Debian's Mozilla set, in the order the build reads them) and the bench's.
  (LC_ALL=C; cat /usr/share/ca-certificates/mozilla/*.crt "$dir/ca.pem") >"$dir/roots.pem"
}
tls_build() {
  local dir=$build/bench-tls cache=$build/CMakeCache.txt
  mkdir -p "$dir"
  cp "$tmp/tls/roots.pem" "$dir/bench-roots.pem"
  cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
  cmake -S "$root" -B "$dir" -DHALVIX_TESTS=OFF -DHALVIX_CA_BUNDLE="$dir/bench-roots.pem" \
    -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" -DHALVIX_CURL_PREFIX="$(cached HALVIX_CURL_PREFIX)" \
    -DCMAKE_CXX_FLAGS="$(cached CMAKE_CXX_FLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(cached CMAKE_EXE_LINKER_FLAGS)" >"$tmp/tls-build.log" 2>&1 &&
  cmake --build "$dir" --target halvix-bench -j "${JOBS:-6}" >>"$tmp/tls-build.log" 2>&1 ||
    { echo "the TLS bench build failed:" >&2; tail -20 "$tmp/tls-build.log" >&2; exit 1; }
  tls_agent=$dir/halvix-bench
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# nginx in front of the running lab: the ingest floor and each source over TLS, and the same
# servers in plain HTTP. Sets tls_url and plain_url (sed scripts turning each direct URL into
# its TLS one or its plain one through nginx), tls_servers (NAME=PORT) and tls_status.
start_tls_front() {
  local dir=$tmp/tls-nginx name port plain servers=() lab
  rm -rf "$dir"; mkdir -p "$dir"
  tls_url= plain_url= tls_servers=()
  port=$(free_port) plain=$(free_port)
  servers+=("api=$port/$plain"); tls_servers+=("api=$port")
  tls_url+="s|$ingest|https://127.0.0.1:$port|g;"
  plain_url+="s|$ingest|http://127.0.0.1:$plain|g;"
  for name in "$@"; do
    port=$(free_port) plain=$(free_port)
    lab=$(address "$name")
    servers+=("$name=$port/$plain=${lab#http://}"); tls_servers+=("$name=$port")
    tls_url+="s|$lab|https://127.0.0.1:$port|g;"
    plain_url+="s|$lab|http://127.0.0.1:$plain|g;"
  done
  port=$(free_port)
  tls_status="http://127.0.0.1:$port/status"
  python3 "$root/bench/tls_front.py" config "$dir" "$tmp/tls/server.pem" "$tmp/tls/server.key" \
    "$port" "${servers[@]}"
  nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/error.log" &
  tls_nginx_pid=$!
  for _ in $(seq 100); do
    python3 "$root/bench/tls_front.py" accepted "$tls_status" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "the TLS nginx did not start: $(cat "$dir/error.log")" >&2
  exit 1
}
stop_tls_front() { kill "$tls_nginx_pid"; wait "$tls_nginx_pid" 2>/dev/null; tls_nginx_pid=; }
# Runs a command against the TLS front; prints "wall cpu rss handshakes per_server" where
# handshakes is the count of connections nginx accepted meanwhile and per_server is
# "NAME=connections,resumed,..." from its access log. The command's own figures come from
# FIGURES, a function printing "wall cpu rss" (the agent's own report, or /usr/bin/time's).
tls_run() {
  local figures=$1 log=$tmp/tls-nginx/access.log before after first w c r
  shift
  first=$(( $(wc -l <"$log") + 1 ))
  before=$(python3 "$root/bench/tls_front.py" accepted "$tls_status")
  read -r w c r < <("$figures" "$@")
  after=$(python3 "$root/bench/tls_front.py" accepted "$tls_status")
  printf '%s %s %s %s %s\n' "$w" "$c" "$r" "$((after - before - 1))" \
    "$(python3 "$root/bench/tls_front.py" count "$log" "$first" "${tls_servers[@]}" | tr ' ' ';')"
}
tls_agent_figures() {
  "$tls_agent" "$1" >"$tmp/agent.log" 2>"$tmp/agent.err"
  [ "$(grep -c 'ingest complete' "$tmp/agent.log")" = "$2" ] ||
    { echo "agent cycle failed:" >&2; cat "$tmp/agent.log" >&2; }
  agent_figures
}
# tls_scenario NAME SNIPEIT_ASSETS KINDS LAB_ARGS...: the cycle of the collectors KINDS (a
# space-separated list, in the cycle's order), each with its ingest post.
tls_scenario() {
  local name=$1 assets=$2 kinds=$3 kind
  shift 3
  echo "== $name" >&2
  start_lab "$@"
  # shellcheck disable=SC2086
  start_tls_front $kinds
  local conf=$tmp/direct-agent.conf floor_cfg=$tmp/direct-floor.cfg first=yes
  : >"$floor_cfg"
  for kind in $kinds; do
    # The floor posts a batch of the agent's size: the reference's, made straight from the lab.
    python3 "$root/bench/reference.py" "$kind" "$(address "$kind")" "$ingest" "$tmp/body-$kind.json" ||
      { echo "reference failed" >&2; exit 1; }
    [ $first = yes ] || printf '\nnext\n' >>"$floor_cfg"
    python3 "$root/bench/floor.py" "$kind" "$(address "$kind")" "$ingest" "$tmp/body-$kind.json" \
      "$assets" | sed "s|^silent\$|silent\ncacert = \"$tmp/tls/roots.pem\"|" >>"$floor_cfg"
    if [ $first = yes ]; then agent_conf "$kind"; else agent_conf "$kind" | sed -n '/^\[collectors/,$p'; fi
    first=no
  done >"$conf"
  sed "$tls_url" "$conf" >"$tmp/tls-agent.conf"
  sed "$plain_url" "$conf" >"$tmp/plain-agent.conf"
  sed "$tls_url" "$floor_cfg" >"$tmp/tls-floor.cfg"
  sed "$plain_url" "$floor_cfg" >"$tmp/plain-floor.cfg"
  # The product's roots must refuse the bench's authority: the figures are of a client that
  # checks every certificate, not of one that lets them through.
  if [ ! -s "$tmp/tls-refusal" ]; then
    "$build/halvix-bench" "$tmp/tls-agent.conf" >"$tmp/refusal.log" 2>&1
    if grep -q 'ingest complete' "$tmp/refusal.log"; then echo accepted >"$tmp/tls-refusal"
    else echo "refused: $(grep -m1 -o 'SSL[^"]*' "$tmp/refusal.log" | head -c 160)" >"$tmp/tls-refusal"; fi
  fi
  local a_wall=() a_cpu=() a_rss=() a_hs=() f_wall=() f_cpu=() f_rss=() f_hs=() a_per f_per
  local a_plain=() f_plain=() w c r h p count
  count=$(wc -w <<<"$kinds")
  for _ in $(seq "$reps"); do
    read -r w c r h p < <(tls_run timed curl -K "$tmp/tls-floor.cfg")
    f_wall+=("$w"); f_cpu+=("$c"); f_rss+=("$r"); f_hs+=("$h"); f_per=$p
    read -r w c r h p < <(tls_run tls_agent_figures "$tmp/tls-agent.conf" "$count")
    a_wall+=("$w"); a_cpu+=("$c"); a_rss+=("$r"); a_hs+=("$h"); a_per=$p
    # The same through the same nginx in plain HTTP: what TLS itself adds to each side's CPU.
    read -r _ c _ < <(timed curl -K "$tmp/plain-floor.cfg"); f_plain+=("$c")
    read -r _ c _ < <(tls_agent_figures "$tmp/plain-agent.conf" "$count"); a_plain+=("$c")
  done
  # Handshakes: every run's count, so that one run with more cannot hide behind a median.
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$((count + 1))" \
    "$(m "${a_wall[@]}")" "$(m "${a_cpu[@]}")" "$(m "${a_rss[@]}")" \
    "$(IFS=,; echo "${a_hs[*]}")" "$a_per" \
    "$(m "${f_wall[@]}")" "$(m "${f_cpu[@]}")" "$(m "${f_rss[@]}")" \
    "$(IFS=,; echo "${f_hs[*]}")" "$f_per" "$(grep -m1 -o 'TLSv[0-9.]*' "$tmp/tls-nginx/access.log")" \
    "$(m "${a_plain[@]}")" "$(m "${f_plain[@]}")" >>"$tls_results"
  stop_tls_front
  stop_lab
}
tls_results="$tmp/tls.tsv"
: >"$tls_results"
tls_wanted() { local n; for n in snipeit-100k-tls vcenter-10k-tls proxmox-200-tls cycle-tls; do wanted $n && return 0; done; return 1; }
tls_scenarios() {
  tls_wanted || return 0
  tls_certs
  tls_build
  wanted snipeit-100k-tls &&
    tls_scenario snipeit-100k-tls 100000 snipeit --snipeit-assets 100000 --snipeit-encoding php "${unlimited[@]}"
  wanted vcenter-10k-tls &&
    tls_scenario vcenter-10k-tls 0 vcenter --vcenter-vms 10000 --vcenter-hosts 50 "${unlimited[@]}"
  wanted proxmox-200-tls &&
    tls_scenario proxmox-200-tls 0 proxmox --proxmox-nodes 200 --proxmox-qemu 25 --proxmox-lxc 25
  # One whole cycle as deployed: the three collectors in the cycle's order, the lab's defaults.
  wanted cycle-tls &&
    tls_scenario cycle-tls 10000 "snipeit vcenter proxmox" --snipeit-assets 10000 --snipeit-rate 0 \
      --vcenter-vms 1000 --vcenter-hosts 20 --proxmox-nodes 20
  return 0
}

# ---- The Windows build under Wine, beside the Linux build at the same moment ----
# The product's own cross-built sources (make windows-bench) in a Wine prefix of this run's.
# The page reader is CPU-bound and compares fairly; a whole cycle under Wine mostly waits on
# Wine's socket layer (its server process), so its figures are reported, not judged; the roots
# bench measures what handing Schannel the roots as a blob costs each request.
windows_results="$tmp/windows.tsv"
: >"$windows_results"
win_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
windows_exe() { [ -n "$win_build" ] && [ -f "$win_build/$1.exe" ]; }
wine_started=
start_wine() {
  [ -n "$wine_started" ] && return 0
  # shellcheck source=tests/windows/wine_lib.sh
  source "$root/tests/windows/wine_lib.sh"
  wine_work "$tmp/wine.XXXXXX"
  wine_boot
  wine_started=yes
}
stop_wine() { [ -n "$wine_started" ] && wine_end; wine_started=; }
# "wall cpu maxrss_kb" of one cycle of the Windows halvix-bench under Wine.
wine_agent_figures() {
  "$wine" "$win_build/halvix-bench.exe" "$(win_path "$1")" >"$tmp/wine-agent.log" 2>"$tmp/wine-agent.err"
  grep -q 'ingest complete' "$tmp/wine-agent.log" ||
    { echo "Windows agent cycle failed:" >&2; cat "$tmp/wine-agent.log" "$tmp/wine-agent.err" >&2; }
  tr -d '\r' <"$tmp/wine-agent.err" |
    sed -n 's/wall_s=\([^ ]*\) cpu_s=\([^ ]*\) maxrss_kb=\(.*\)/\1 \2 \3/p'
}
linux_agent_figures() {
  "$build/halvix-bench" "$1" >"$tmp/agent.log" 2>"$tmp/agent.err"
  grep -q 'ingest complete' "$tmp/agent.log" ||
    { echo "agent cycle failed:" >&2; cat "$tmp/agent.log" >&2; }
  agent_figures
}
# windows_cycle NAME KIND LAB_ARGS...: the same cycle on both builds, alternating.
windows_cycle() {
  local name=$1 kind=$2 w c r
  shift 2
  echo "== $name (Linux and Windows under Wine)" >&2
  start_lab "$@"
  agent_conf "$kind" >"$tmp/agent.conf"
  local l_wall=() l_cpu=() l_rss=() w_wall=() w_cpu=() w_rss=()
  for _ in $(seq "$reps"); do
    read -r w c r < <(linux_agent_figures "$tmp/agent.conf"); l_wall+=("$w"); l_cpu+=("$c"); l_rss+=("$r")
    read -r w c r < <(wine_agent_figures "$tmp/agent.conf"); w_wall+=("${w:-0}"); w_cpu+=("${c:-0}"); w_rss+=("${r:-0}")
  done
  printf 'cycle\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$(m "${l_wall[@]}")" "$(m "${l_cpu[@]}")" \
    "$(m "${l_rss[@]}")" "$(m "${w_wall[@]}")" "$(m "${w_cpu[@]}")" "$(m "${w_rss[@]}")" \
    "$(grep -c 'ingest complete' "$tmp/wine-agent.log")" >>"$windows_results"
  stop_lab
}
# The 200 PHP-escaped Snipe-IT pages read by both builds' page reader, alternating.
windows_reader() {
  echo "== windows-reader (Linux and Windows under Wine)" >&2
  start_lab --snipeit-assets 100000 --snipeit-encoding php "${unlimited[@]}"
  local pages=$tmp/pages files=() linux=() windows=() line
  save_pages "$(address snipeit)" "$pages"
  stop_lab
  local f
  for f in "$pages"/page-*.json; do files+=("$(win_path "$f")"); done
  for _ in $(seq "$reps"); do
    line=$("$build/halvix-reader-bench" --passes 5 "$pages"/page-*.json)
    linux+=("$(sed -n 's/.*cpu_s=\([^ ]*\).*/\1/p' <<<"$line")")
    "$wine" "$win_build/halvix-reader-bench.exe" --passes 5 "${files[@]}" >"$tmp/wine-reader.out" 2>&1
    line=$(tr -d '\r' <"$tmp/wine-reader.out")
    windows+=("$(sed -n 's/.*cpu_s=\([^ ]*\).*/\1/p' <<<"$line")")
  done
  printf 'reader\t%s\t%s\t%s\n' "$(du -cb "$pages"/page-*.json | tail -1 | cut -f1)" \
    "$(m "${linux[@]}")" "$(m "${windows[@]:-0}")" >>"$windows_results"
  rm -rf "$pages"
}
# Both roots bundles on one kept-alive TLS connection each, in alternating rounds: the
# authority alone (about 1 KB) and the product's bundle with it (about 220 KB). Schannel wants
# the server's name, not its address, in the certificate check, hence localhost. Wine's thread
# CPU clock counts in 10 ms steps: 2,000 requests a round (12,000 a bundle with three runs)
# resolve 0.8 us a request. roots_figures prints "bytes us_per_request faults_per_request" of
# each bundle, on one line.
roots_figures() {
  sed -n 's/.*roots_bytes=\([0-9]*\).* us_per_request=\([0-9.]*\).* faults_per_request=\([0-9.-]*\).*/\1 \2 \3/p' |
    tr '\n' ' '
}
windows_roots() {
  echo "== windows-roots (Windows under Wine, Linux beside it)" >&2
  [ -f "$tmp/tls/roots.pem" ] || tls_certs
  start_tls_front
  local url="https://localhost:${tls_servers[0]#api=}/ping" out
  "$wine" "$win_build/halvix-roots-bench.exe" "$(win_path "$tmp/tls/ca.pem")" \
    "$(win_path "$tmp/tls/roots.pem")" "$url" 2000 $((2 * reps)) >"$tmp/wine-roots.out" 2>&1
  out=$(tr -d '\r' <"$tmp/wine-roots.out" | roots_figures)
  [ -n "$out" ] || { echo "the Windows roots bench failed: $(cat "$tmp/wine-roots.out")" >&2; out="0 0 0 0 0 0"; }
  printf 'roots\twindows\t%s\n' "$(tr ' ' '\t' <<<"${out% }")" >>"$windows_results"
  out=$("$build/halvix-roots-bench" "$tmp/tls/ca.pem" "$tmp/tls/roots.pem" "$url" 2000 $((2 * reps)) |
        roots_figures)
  printf 'roots\tlinux\t%s\n' "$(tr ' ' '\t' <<<"${out% }")" >>"$windows_results"
  stop_tls_front
}
windows_scenarios() {
  local n any=
  for n in windows-reader windows-cycle windows-roots; do wanted $n && any=yes; done
  [ -n "$any" ] || return 0
  local exe
  for exe in halvix-bench halvix-reader-bench halvix-roots-bench; do
    windows_exe $exe || { echo "no Windows $exe.exe in '${win_build:-}' (make windows-bench)" >&2
                          printf 'missing\t%s\n' "$exe" >>"$windows_results"; return 0; }
  done
  start_wine
  wanted windows-reader && windows_reader
  if wanted windows-cycle; then
    windows_cycle windows-proxmox-200 proxmox --proxmox-nodes 200 --proxmox-qemu 25 --proxmox-lxc 25
    windows_cycle windows-vcenter-10k vcenter --vcenter-vms 10000 --vcenter-hosts 50 "${unlimited[@]}"
    windows_cycle windows-snipeit-100k snipeit --snipeit-assets 100000 --snipeit-encoding php "${unlimited[@]}"
  fi
  wanted windows-roots && windows_roots
  stop_wine
  return 0
}

wanted() { case " $scenarios " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
for name in $scenarios; do
  case $name in
    snipeit-100k|snipeit-100k-plain|vcenter-10k|proxmox-200|scaling|idle|snipeit-100k-deployed|vcenter-10k-deployed) ;;
    snipeit-100k-tls|vcenter-10k-tls|proxmox-200-tls|cycle-tls) ;;
    windows-reader|windows-cycle|windows-roots) ;;
    hostile-memory) ;;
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
tls_scenarios
windows_scenarios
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
  "$deployed" --tls "$tls_results" --tls-refusal "$tmp/tls-refusal" --windows "$windows_results" |
  tee "$root/bench/RESULTS.md"
