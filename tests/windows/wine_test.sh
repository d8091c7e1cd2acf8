#!/usr/bin/env bash
# Runs the Windows agent under Wine in a fresh prefix: dispatch, configure, service install and
# uninstall against Wine's Service Control Manager, and a real service start that heartbeats to a
# loopback server and stops cleanly.
# Usage: wine_test.sh path/to/halvix-agent.exe VERSION (the project's, which its resources carry)
#
# Wine commands write to files, never pipes (see wine_lib.sh).
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 WINDOWS_EXE VERSION" >&2
  exit 2
fi
exe=$(realpath "$1")
version=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_lib.sh
source "$here/wine_lib.sh"
wine_work /tmp/halvix-wine.XXXXXX
api_pid=

cleanup() {
  [ -n "$api_pid" ] && kill "$api_pid" 2>/dev/null
  wine_end
}
trap cleanup EXIT

# run NAME ARGS...: runs under Wine; leaves $rc, $out and $err, the raw bytes without their last
# line feed. Every line the agent writes ends in a line feed alone: a carriage return anywhere,
# or output that does not end in a line feed, fails here.
run() {
  local name=$1; shift
  "$wine" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  rc=$?
  local stream
  for stream in out err; do
    local file="$work/$name.$stream"
    if grep -q $'\r' "$file"; then fail "$name: CR in standard $stream"; else pass; fi
    if [ -s "$file" ] && [ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' ')" != 0a ]; then
      fail "$name: standard $stream does not end in a line feed"
    fi
  done
  out=$(cat "$work/$name.out")
  err=$(cat "$work/$name.err")
}

# run_tool NAME ARGS...: runs one of Wine's own programs, which end their lines in CR LF.
run_tool() {
  local name=$1; shift
  "$wine" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  rc=$?
}

c_drive="$WINEPREFIX/drive_c"
wine_boot
# The first process of a new server starts Wine's system processes, services.exe among them,
# which hand its standard error and debug channels on to every service they launch. Wine's event
# log keeps nothing, but its ReportEventW traces each call (type, event id, text) on those
# channels: so the service's events land in services.err.
WINEDEBUG=-all,fixme+advapi,trace+eventlog,warn+eventlog,err+eventlog \
  "$wine" cmd /c exit >"$work/first.out" 2>"$work/services.err" </dev/null
# events: the service's ReportEventW calls so far, one "type event-id|text" per line.
events() {
  python3 - "$work/services.err" <<'PY2'
import re, sys
kinds = {"0x0001": "error", "0x0002": "warning", "0x0004": "information"}
pending = {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    call = re.match(r"(\w+):fixme:advapi:ReportEventW \([0-9A-F]+,(0x\w+),0x\w+,0x(\w+),", line)
    if call:
        pending[call.group(1)] = kinds.get(call.group(2), call.group(2)) + " " + call.group(3)
        continue
    text = re.match(r'(\w+):(?:trace|warn|err):eventlog:ReportEventW L"(.*)"$', line.rstrip("\n"))
    if text and text.group(1) in pending:
        body = text.group(2).encode().decode("unicode_escape")
        print(pending.pop(text.group(1)) + "|" + body)
PY2
}

# The system message texts below are Wine's (Windows words them differently); the form around
# them is the agent's.

# ---- The resources, read as Explorer and Event Viewer read them.
probe="$(dirname "$exe")/halvix-test-probe.exe"
run resources "$probe" resources "$exe"
expect "resources: exit status" 0 "$rc"
expect "resources: message table and version" "message 40000001: [ WARN halvix_agent: 100% sure %2 Büro]
message 80000002: [ WARN halvix_agent: 100% sure %2 Büro]
message c0000003: [ WARN halvix_agent: 100% sure %2 Büro]
file version $version.0
product version $version.0
CompanyName: Halvix
FileDescription: Halvix Agent infrastructure-inventory service
FileVersion: $version
InternalName: halvix-agent
LegalCopyright: Copyright Halvix. Licensed under the Apache License, Version 2.0.
OriginalFilename: halvix-agent.exe
ProductName: Halvix Agent
ProductVersion: $version" "$out"

# ---- Dispatch: words that are no command are the console run, which finds no configuration.
no_config="WARN halvix_agent: No config file found, expected at C:\\Program Files\\Halvix\\Agent\\agent.conf"
for line in "" "service" "service start" "Service install" "run" "install" "--help" "configure_"; do
  # shellcheck disable=SC2086
  run dispatch "$exe" $line
  expect "console run for '$line': exit status" 1 "$rc"
  expect "console run for '$line': output" " INFO halvix_agent: Agent starting
 $no_config" "$out"
done

# ---- configure: the exact file, arguments split by the Windows rules.
conf="$c_drive/Program Files/Halvix/Agent/agent.conf"
run configure "$exe" configure --vmware 1 --name 'Büro "7" \x\' --snipeit --proxmox 1
expect "configure: exit status" 0 "$rc"
expect "configure: output" 'Config written to C:\Program Files\Halvix\Agent\agent.conf' "$out"
expect "configure: file" '[agent]
name = "Büro \"7\" \\x\\"
tenant_id = ""

[api]
endpoint = "https://api.halvix.example"

[collectors.vmware]
url = "https://vcenter.corp.example"
username = "readonly@vsphere.local"
password = "your-vcenter-password"' "$(cat "$conf")"
expect "configure: line feeds only, last line ended" "0 0a" \
  "$(grep -c $'\r' "$conf") $(tail -c 1 "$conf" | od -An -tx1 | tr -d ' ')"

# ---- A configuration that does not parse ends the console run with the report.
printf '[agent\n' >"$conf"
run bad_config "$exe"
# The same failure in the service, as its event log line carries it.
service_error="$(sed -n '1s/^Error: //p' <<<"$err"): $(sed -n '4s/^    //p' <<<"$err")"
expect "bad configuration: exit status" 1 "$rc"
expect "bad configuration: report head" "Error: Failed to parse config file: C:\\Program Files\\Halvix\\Agent\\agent.conf

Caused by:" "$(head -n 3 <<<"$err")"

# ---- service install from a folder with a space, with the example beside the executable.
mkdir -p "$c_drive/Halvix Agent" "$c_drive/halvix"
cp "$exe" "$c_drive/Halvix Agent/halvix-agent.exe"
cp "$exe" "$c_drive/halvix/halvix-agent.exe"
printf 'example\r\nbytes\n' >"$c_drive/Halvix Agent/agent.conf.example"
query_service() {
  reg_values 'HKLM\System\CurrentControlSet\Services\halvix-agent' |
    grep -E '^(ImagePath|Start|Type|ErrorControl|DisplayName|Description|ObjectName)\|'
}
registration='Description|REG_SZ|Collects infrastructure data and pushes to Halvix API
DisplayName|REG_SZ|Halvix Agent
ErrorControl|REG_DWORD|0x1
ImagePath|REG_SZ|"C:\Halvix Agent\halvix-agent.exe" service run
ObjectName|REG_SZ|LocalSystem
Start|REG_DWORD|0x2
Type|REG_DWORD|0x10'
# Wine's service manager keeps no recovery actions (it answers ERROR_INVALID_LEVEL): the install
# says so. On Windows the line is absent and the service restarts 10 s after a failure.
no_recovery=" WARN halvix_agent::windows_service: This service manager keeps no recovery actions: the service is not restarted after a failure"
run install "C:\\Halvix Agent\\halvix-agent.exe" service install extra words
expect "install: exit status" 0 "$rc"
expect "install: output" "$no_recovery
Config created at C:\\Halvix Agent\\agent.conf - edit before starting the service.
Service installed successfully." "$out"
expect "install: registration" "$registration" "$(query_service)"
query_source() {
  reg_values 'HKLM\System\CurrentControlSet\Services\EventLog\Application\halvix-agent' |
    grep -E '^(EventMessageFile|TypesSupported)\|'
}
expect "install: event source" 'EventMessageFile|REG_EXPAND_SZ|C:\Halvix Agent\halvix-agent.exe
TypesSupported|REG_DWORD|0x7' "$(query_source)"
if cmp -s "$c_drive/Halvix Agent/agent.conf.example" "$c_drive/Halvix Agent/agent.conf"; then
  pass
else
  fail "install: the example is copied byte for byte"
fi
# Wine keeps a file's DACL as its Unix mode: the administrators-only descriptor that configure's
# output gets leaves nothing for others, while a file made with the folder's permissions is as
# readable as the umask allows. The hand-over copy must be made with the former.
expect "install: the copy is made with configure's descriptor" \
  "$(stat -c %a "$conf")" "$(stat -c %a "$c_drive/Halvix Agent/agent.conf")"
case $(stat -c %a "$c_drive/Halvix Agent/agent.conf") in
  *0) pass ;;
  *) fail "install: the copy is readable by others" ;;
esac

# A second install fails with 1073, changes nothing and copies nothing.
rm "$c_drive/Halvix Agent/agent.conf"
run install_again "C:\\halvix\\halvix-agent.exe" service install
expect "install twice: exit status" 1 "$rc"
expect "install twice: output" "" "$out"
expect "install twice: report" 'Error: IO error in winapi call

Caused by:
    Service exists. (os error 1073)' "$err"
expect "install twice: registration unchanged" "$registration" "$(query_service)"
[ -e "$c_drive/Halvix Agent/agent.conf" ] && fail "install twice: no file is copied" || pass

# A source key that cannot be deleted (a subkey in it makes RegDeleteKeyW refuse): the service
# is gone all the same, so the uninstall succeeds and warns about the source left behind.
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\halvix-agent'
run_tool leftover reg add "$source_key\Leftover" /f
run uninstall "$exe" service uninstall
expect "uninstall: exit status" 0 "$rc"
expect "uninstall: output" " WARN halvix_agent::windows_service: The event log source halvix-agent was left behind: IO error in winapi call: Access denied. (os error 5)
Service uninstalled successfully." "$out"
expect "uninstall: no service" "" "$(query_service)"
run_tool leftover_delete reg delete "$source_key" /f
expect "uninstall: event source removed" "" "$(query_source)"
run uninstall_again "$exe" service uninstall
expect "uninstall missing: exit status" 1 "$rc"
expect "uninstall missing: report" 'Error: IO error in winapi call

Caused by:
    Service does not exist. (os error 1060)' "$err"

# A path without spaces registers unquoted; an existing agent.conf is left alone.
printf 'mine\n' >"$c_drive/halvix/agent.conf"
printf 'example\n' >"$c_drive/halvix/agent.conf.example"
run install_plain "C:\\halvix\\halvix-agent.exe" service install
expect "install unquoted: output" "$no_recovery
Service installed successfully." "$out"
expect "install unquoted: image path" 'ImagePath|REG_SZ|C:\halvix\halvix-agent.exe service run' \
  "$(query_service | grep ImagePath)"
expect "install unquoted: agent.conf untouched" "mine" "$(cat "$c_drive/halvix/agent.conf")"

# ---- The real service: heartbeats reach a loopback server; sc stop reports a clean stop.
python3 "$here/api_server.py" "$work/requests.jsonl" "$work/port" &
api_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
cat >"$conf" <<CONF
[agent]
name = "wine agent"
tenant_id = "2f1e4d2a-8d7c-4e5b-9a61-3c2b1a0f9e8d"

[api]
endpoint = "http://127.0.0.1:$port"
CONF
run_tool sc_start sc start halvix-agent
for _ in $(seq 100); do [ -s "$work/requests.jsonl" ] && break; sleep 0.1; done
# The timestamp: RFC 3339 in UTC from the Windows build's own calendar arithmetic, and now.
heartbeat=$(python3 - "$work/requests.jsonl" <<'PY'
import datetime, json, re, sys
first = json.loads(open(sys.argv[1]).readline())
body = json.loads(first["body"])
stamp = body["timestamp"]
now = datetime.datetime.now(datetime.timezone.utc)
exact = re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", stamp)
recent = exact and abs((datetime.datetime.fromisoformat(stamp) - now).total_seconds()) < 600
print(first["path"], list(body), body["agentName"], body["platform"], body["hostname"],
      "timestamp now" if recent else "timestamp " + stamp)
PY
)
wine_host=$(hostname)
expect "service: heartbeat" "/v1/agents/heartbeat ['agentId', 'tenantId', 'agentName', 'version', 'hostname', 'platform', 'timestamp'] wine agent windows $wine_host timestamp now" "$heartbeat"
expect "service: running" "STATE : 4 RUNNING
WIN32_EXIT_CODE : 0 (0x0)
SERVICE_EXIT_CODE : 0 (0x0)" "$(service_status)"
run_tool sc_stop sc stop halvix-agent
wait_state "STATE : 1 STOPPED"
expect "service: stopped cleanly" "STATE : 1 STOPPED
WIN32_EXIT_CODE : 0 (0x0)
SERVICE_EXIT_CODE : 0 (0x0)" "$(service_status)"
# The start-up and stop lines reached the event log as information; the heartbeat lines did not.
agent_id=$(cat "$c_drive/ProgramData/Halvix/agent-id")
expect "service: events of a clean run" "information 40000001| INFO halvix_agent: Agent starting
information 40000001| INFO halvix_agent: Configuration loaded from C:\Program Files\Halvix\Agent\agent.conf
information 40000001| INFO halvix_agent: Agent name: wine agent
information 40000001| INFO halvix_agent: API endpoint: http://127.0.0.1:$port
information 40000001| INFO halvix_agent: Agent ID: $agent_id
information 40000001| INFO halvix_agent: Shutdown signal received, stopping agent" "$(events)"
events_before=$(events | wc -l)

# A service whose configuration does not parse stops with the service-specific exit code 1.
printf '[agent\n' >"$conf"
run_tool sc_start_bad sc start halvix-agent
wait_state "STATE : 1 STOPPED"
expect "service: failed start stops with an exit code" "STATE : 1 STOPPED
WIN32_EXIT_CODE : 1066 (0x42a)
SERVICE_EXIT_CODE : 1 (0x1)" "$(service_status)"
expect "service: events of a failed start" "information 40000001| INFO halvix_agent: Agent starting
error c0000003|ERROR halvix_agent::windows_service: Service error: $(head -n 1 <<<"$service_error")" \
  "$(events | tail -n +$((events_before + 1)) | head -n 2)"
run uninstall_last "$exe" service uninstall
expect "uninstall after runs" "Service uninstalled successfully." "$out"
expect "uninstall after runs: event source removed" "" "$(query_source)"

# ---- TLS on Schannel, through a test executable built from the agent's own HTTP client with a
# throw-away root: a loopback server whose certificate chains to it and names localhost is
# reached; one whose certificate names another host is refused. An https proxy is checked the
# same way, against the same roots.
tls_check="$(dirname "$exe")/halvix-tls-check.exe"
tls="$work/tls"
mkdir -p "$tls"
(
  set -e
  cd "$tls"
  key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
  # shellcheck disable=SC2086
  openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj /CN=Halvix-Wine-Test-Root \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
  # shellcheck disable=SC2086
  openssl req -x509 $key -keyout stranger.key -out stranger.pem -days 2 \
    -subj /CN=Halvix-Wine-Stranger-Root -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\ncrlDistributionPoints=URI:http://127.0.0.1:9/root.crl\n' >leaf.ext
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.example\n' >other.ext
  for name in leaf other; do
    # shellcheck disable=SC2086
    openssl req $key -keyout "$name.key" -out "$name.csr" -subj "/CN=$name"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -set_serial 5 -days 2 \
      -extfile "$name.ext" -out "$name.pem"
  done
) >"$work/tls.log" 2>&1 || fail "tls: making the test certificates"
cp "$tls/ca.pem" "$c_drive/test-root.pem"
cp "$tls/stranger.pem" "$c_drive/stranger-root.pem"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
tls_pids=()
for name in leaf other; do
  port=$(free_port)
  python3 - "$port" "$tls/$name.pem" "$tls/$name.key" >"$work/tls_server_$name.log" 2>&1 <<'PY' &
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("content-length", "6")
        self.end_headers()
        self.wfile.write(b"secure")
server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
PY
  tls_pids+=($!)
  printf -v "port_$name" '%s' "$port"
done
for _ in $(seq 50); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port_other),1)" 2>/dev/null && break
  sleep 0.1
done
run tls_ok "$tls_check" 'C:\test-root.pem' "https://localhost:$port_leaf/hello.txt"
expect "tls: exit status with the test root" 0 "$rc"
expect "tls: a handshake with the test root" "status 200
secure" "$out"
run tls_name "$tls_check" 'C:\test-root.pem' "https://localhost:$port_other/hello.txt"
expect "tls: exit status for another name" 1 "$rc"
expect "tls: a certificate for another name" "error: error sending request for url (https://localhost:$port_other/hello.txt): SSL peer certificate or SSH remote key was not OK: schannel: CertGetNameString() failed to match connection hostname (localhost) against server certificate names" "$out"
# The servers answer a proxied plain request themselves, as a proxy with a cache would. Were the
# roots missing from the proxy's TLS settings, Schannel's own check would decide, and Wine's lets
# both refused proxies through.
via=http://203.0.113.9/via-proxy
HTTP_PROXY=https://localhost:$port_leaf NO_PROXY= run tls_proxy_ok "$tls_check" 'C:\test-root.pem' "$via"
expect "tls: an https proxy chaining to the test root" "status 200
secure" "$out"
HTTP_PROXY=https://localhost:$port_leaf NO_PROXY= run tls_proxy_root "$tls_check" 'C:\stranger-root.pem' "$via"
expect "tls: an https proxy chaining to another root" "error: error sending request for url ($via): SSL peer certificate or SSH remote key was not OK: schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN" "$out"
HTTP_PROXY=https://localhost:$port_other NO_PROXY= run tls_proxy_name "$tls_check" 'C:\test-root.pem' "$via"
expect "tls: an https proxy for another name" "error: error sending request for url ($via): SSL peer certificate or SSH remote key was not OK: schannel: CertGetNameString() failed to match connection hostname (localhost) against server certificate names" "$out"
kill "${tls_pids[@]}" 2>/dev/null

echo "wine: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
