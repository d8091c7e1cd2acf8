#!/usr/bin/env bash
# Runs the Windows installer under Wine's msiexec in a fresh prefix: an install without and with
# the NAME, TENANT_ID and proxy properties, the files, the service and event source
# registrations and the configuration's access list, major upgrades to later versions built
# here from the same files, each of which keeps the service's start type and starts it again
# only where it was running (never started, stopped and disabled, stopped, manual and running,
# automatic and running), the last one also keeping its environment, the removal, which must keep
# agent.conf and C:\ProgramData\Halvix, and the installs that must be refused: another
# INSTALLDIR, a TENANT_ID that is not a UUID, a proxy the agent would refuse.
# Usage: msi_test.sh path/to/halvix-agent-VERSION-x64.msi path/to/halvix-agent.exe
#
# Wine commands write to files, never pipes (see wine_lib.sh).
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 MSI WINDOWS_EXE" >&2
  exit 2
fi
if [ ! -f "$1" ]; then
  echo "SKIP: no $1 (make package builds it)"
  exit 77
fi
msi=$(realpath "$1")
exe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
probe="$(dirname "$exe")/halvix-test-probe.exe"
# shellcheck source=wine_lib.sh
source "$here/wine_lib.sh"
wine_work /tmp/halvix-msi.XXXXXX
trap wine_end EXIT

# same NAME FILE1 FILE2: byte for byte.
same() { if cmp -s "$2" "$3"; then pass; else fail "$1"; fi; }

run() {
  local name=$1; shift
  "$wine" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  rc=$?
  out=$(tr -d '\r' <"$work/$name.out")
}
unix_to_wine() { printf 'Z:%s' "$(sed 's#/#\\#g' <<<"$1")"; }
# msiexec with a verbose log beside the other outputs; leaves $rc.
msiexec() {
  local name=$1; shift
  run "$name" msiexec "$@" /qn /l*v "$(unix_to_wine "$work/$name.log")"
  [ "$rc" -eq 0 ] || { echo "--- $name.log (tail)"; tail -n 30 "$work/$name.log" | tr -d '\r'; }
}
# property MSI NAME: the value of one row of the package's Property table.
property() { msiinfo export "$1" Property | sed -n "s/^$2\t//p" | tr -d '\r'; }

wine_boot

version=$(property "$msi" ProductVersion)
product=$(property "$msi" ProductCode)
expect "the file name carries the version" "halvix-agent-$version-x64.msi" "$(basename "$msi")"
# A proxy URL may carry a password: no log of the installer's holds these properties' values.
expect "the proxies are hidden properties" "HTTPS_PROXY;HTTP_PROXY" \
  "$(property "$msi" MsiHiddenProperties)"

# The later versions: the same files, each executable changed so that its replacement shows.
mkdir -p "$work/v1"
msiextract -C "$work/v1" "$msi" >/dev/null
v1="$work/v1/Halvix/Agent"
IFS=. read -r major minor patch <<<"$version"
# msi_at N: the installer of the Nth version (1 is the one tested).
msi_at() { printf '%s' "$work/halvix-agent-$major.$minor.$((patch + $1 - 1))-x64.msi"; }
for n in 2 3 4 5 6; do
  mkdir -p "$work/v$n"
  cp -a "$v1/." "$work/v$n/"
  printf 'version %s\n' "$n" >>"$work/v$n/halvix-agent.exe"
  "$source_dir/scripts/build-msi.sh" "$work/v$n" "$major.$minor.$((patch + n - 1))" "$(msi_at "$n")"
done
msi_last=$(msi_at 6)
product_last=$(property "$msi_last" ProductCode)

c_drive="$WINEPREFIX/drive_c"
dir="$c_drive/Program Files/Halvix/Agent"
conf="$dir/agent.conf"
service_values() {
  reg_values 'HKLM\System\CurrentControlSet\Services\halvix-agent' |
    grep -E '^(ImagePath|Start|Type|ErrorControl|DisplayName|Description|ObjectName)\|'
}
source_values() { reg_values 'HKLM\System\CurrentControlSet\Services\EventLog\Application\halvix-agent'; }
installed_products() {
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' >"$work/uninstall.out" 2>&1
  grep -o '{[0-9A-F-]*}' "$work/uninstall.out" | sort
}
# uninstall_entry PRODUCT: what Apps and Features shows of it beyond its name and version.
uninstall_entry() {
  reg_values "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" |
    grep -E '^(HelpLink|InstallLocation)\|'
}
# Wine's service manager knows no delayed automatic start (QueryServiceConfig2W and
# ChangeServiceConfig2W answer 124 for its level): Windows shows "delayed 0" where these checks
# show Wine's answer, and an upgrade keeps a "delayed 1" that an administrator set.
delayed="delayed: error 124"
# The start type and delayed flag as the Service Control Manager answers them.
start_type() {
  run start_type "$probe" start-type halvix-agent
  printf '%s' "$out"
}
# set_start TYPE [delayed]: as an administrator sets it with `sc config`.
set_start() {
  run set_start "$probe" set-start halvix-agent "$@"
  [ "$rc" -eq 0 ] || fail "set-start $*: $(tr -d '\r' <"$work/set_start.err")"
}
# Windows Installer registers the key file's path in quotes with the arguments after it, as
# `service install` does; Wine 8's msi appends the arguments to the bare path, which is what
# Wine shows here.
registration="Description|REG_SZ|Collects infrastructure data and pushes to Halvix API
DisplayName|REG_SZ|Halvix Agent
ErrorControl|REG_DWORD|0x1
ImagePath|REG_SZ|C:\\Program Files\\Halvix\\Agent\\halvix-agent.exe service run
ObjectName|REG_SZ|LocalSystem
Start|REG_DWORD|0x2
Type|REG_DWORD|0x10"
event_source='EventMessageFile|REG_EXPAND_SZ|C:\Program Files\Halvix\Agent\halvix-agent.exe
TypesSupported|REG_DWORD|0x7'
# Wine keeps a file's access list as its Unix mode and shows that back: the protected list of
# SYSTEM and Administrators that the agent gives agent.conf reads as SYSTEM and the owner only,
# while a file made with the folder's permissions also lets everyone (WD) read.
admins_only="D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-0-0-0-1000)"

environment() {
  "$wine" reg query 'HKLM\System\CurrentControlSet\Services\halvix-agent' /v Environment \
    >"$work/environment.out" 2>&1
  sed -n 's/^ *Environment *REG_MULTI_SZ *//p' "$work/environment.out" | tr -d '\r'
}
installer_values() { reg_values 'HKLM\Software\Halvix\Agent\Installer'; }
kept_settings() { reg_values 'HKLM\Software\Halvix\Agent' | grep '^KeptServiceSettings' || true; }
no_files() { [ ! -e "$dir" ] || [ -z "$(ls -A "$dir")" ]; }

# ---- Refused before anything is done: another folder, which the agent would never read.
msiexec elsewhere /i "$(unix_to_wine "$msi")" 'INSTALLDIR=C:\Elsewhere\'
# 1603 (fatal error), of which a Unix exit status keeps the low byte.
expect "another INSTALLDIR: refused" $((1603 & 255)) "$rc"
# Wine's log names the failed action but not its message, which Windows writes there (the
# package test checks the condition's text in the package).
grep -qE 'Action ended [0-9:]+: LaunchConditions\. Return value 0\.' \
  <(tr -d '\r' <"$work/elsewhere.log") && pass || fail "another INSTALLDIR: refused by its launch condition"
expect "another INSTALLDIR: no service" "" "$(service_values)"
expect "another INSTALLDIR: no product" "" "$(installed_products)"
[ ! -e "$c_drive/Elsewhere" ] && no_files && pass || fail "another INSTALLDIR: no files"

# ---- Refused by the agent's configuration step, and rolled back whole.
msiexec bad_tenant /i "$(unix_to_wine "$msi")" NAME=branch TENANT_ID=tenant-1
# Wine's msiexec ends a failed deferred action with 1627, Windows's with 1603.
expect "bad TENANT_ID: refused" $((1627 & 255)) "$rc"
expect "bad TENANT_ID: no service" "" "$(service_values)"
expect "bad TENANT_ID: no product" "" "$(installed_products)"
expect "bad TENANT_ID: no installer values" "" "$(installer_values)"
no_files && pass || fail "bad TENANT_ID: no files left"
# The agent's reason, as the step reports it; it refuses before writing anything.
mkdir -p "$c_drive/step"
cp "$exe" "$c_drive/step/halvix-agent.exe"
run step_refusal 'C:\step\halvix-agent.exe' service install-config --tenant-id tenant-1
expect "bad TENANT_ID: the agent's report" '1
Error: the tenant id "tenant-1" is not a UUID' "$rc
$(head -n 1 "$work/step_refusal.err" | tr -d '\r')"
[ ! -e "$c_drive/step/agent.conf" ] && pass || fail "bad TENANT_ID: the step wrote agent.conf"

# ---- A proxy the agent would refuse at start is refused by the step too, rolled back whole.
msiexec bad_proxy /i "$(unix_to_wine "$msi")" NAME=branch HTTPS_PROXY=ftp://proxy:21
expect "bad HTTPS_PROXY: refused" $((1627 & 255)) "$rc"
expect "bad HTTPS_PROXY: no service" "" "$(service_values)"
expect "bad HTTPS_PROXY: no product" "" "$(installed_products)"
expect "bad HTTPS_PROXY: no installer values" "" "$(installer_values)"
no_files && pass || fail "bad HTTPS_PROXY: no files left"
# The step's report names the variable and hides what may be a password (here "2024/Secret").
"$wine" reg add 'HKLM\Software\Halvix\Agent\Installer' /v HttpProxy /t REG_SZ \
  /d 'http://admin:2024/Secret@127.0.0.1:9' /f >"$work/reg_proxy.out" 2>&1
run step_proxy 'C:\step\halvix-agent.exe' service install-config --installer-properties
expect "bad HTTP_PROXY: the agent's report" '1
Error: HTTP_PROXY is not a usable proxy

Caused by:
    0: invalid proxy url (http://admin:***@127.0.0.1:9)
    1: a proxy url has no path, query or fragment (percent-encode a `/`, `?`, `#` or `@` in its user name or password)' "$rc
$(tr -d '\r' <"$work/step_proxy.err" | head -n 6)"
[ ! -e "$c_drive/step/agent.conf" ] && pass || fail "bad HTTP_PROXY: the step wrote agent.conf"
"$wine" reg delete 'HKLM\Software\Halvix' /f >"$work/reg_delete.out" 2>&1

# ---- A plain install: the files, the service, the event source, the example handed over.
msiexec install_plain /i "$(unix_to_wine "$msi")"
expect "install: exit status" 0 "$rc"
expect "install: files" \
  "LICENSES.txt README.txt agent.conf agent.conf.example halvix-agent.exe halvix-agent.spdx.json" \
  "$(cd "$dir" && ls | sort | tr '\n' ' ' | sed 's/ $//')"
same "install: the executable" "$exe" "$dir/halvix-agent.exe"
for file in agent.conf.example LICENSES.txt README.txt halvix-agent.spdx.json; do
  same "install: $file" "$v1/$file" "$dir/$file"
done
same "install: agent.conf is the example" "$v1/agent.conf.example" "$conf"
run dacl "$probe" dacl 'C:\Program Files\Halvix\Agent\agent.conf'
expect "install: agent.conf for administrators only" "$admins_only" "$out"
expect "install: service registration" "$registration" "$(service_values)"
expect "install: event source" "$event_source" "$(source_values)"
expect "install: product registered" "$product" "$(installed_products)"
expect "install: the Uninstall entry's folder and help link" \
  "HelpLink|REG_SZ|mailto:agent@halvix.example
InstallLocation|REG_SZ|C:\\Program Files\\Halvix\\Agent\\" "$(uninstall_entry "$product")"
expect "install: the service is not started" "STATE : 1 STOPPED
WIN32_EXIT_CODE : 1077 (0x435)
SERVICE_EXIT_CODE : 0 (0x0)" "$(service_status)"
# Wine's service manager keeps no recovery actions (QueryServiceConfig2W answers 124 for both
# levels); Windows shows reset period 86400, three "action 1 10000" and "non-crash flag 1".
run recovery "$probe" recovery halvix-agent
expect "install: recovery as Wine answers it" "failure actions: error 124
non-crash flag: error 124" "$out"
expect "install: no environment without proxies" "" "$(environment)"
expect "install: automatic start" "start type 2
$delayed" "$(start_type)"

# ---- An upgrade of that install, never started: the new version is not started either, so it
# never runs on the example configuration.
msiexec upgrade_unconfigured /i "$(unix_to_wine "$(msi_at 2)")"
expect "unconfigured upgrade: exit status" 0 "$rc"
same "unconfigured upgrade: the executable is the new one" "$work/v2/halvix-agent.exe" \
  "$dir/halvix-agent.exe"
same "unconfigured upgrade: agent.conf is still the example" "$v1/agent.conf.example" "$conf"
expect "unconfigured upgrade: not started" "STATE : 1 STOPPED
WIN32_EXIT_CODE : 1077 (0x435)
SERVICE_EXIT_CODE : 0 (0x0)" "$(service_status)"
expect "unconfigured upgrade: automatic start kept" "start type 2
$delayed" "$(start_type)"
expect "unconfigured upgrade: nothing kept aside afterwards" "" "$(kept_settings)"

# A configuration of the administrator's, then the service running: it makes its identifier.
cat >"$conf" <<'CONF'
[agent]
name = "msi agent"
tenant_id = "2f1e4d2a-8d7c-4e5b-9a61-3c2b1a0f9e8d"

[api]
endpoint = "http://127.0.0.1:9"
CONF
cp "$conf" "$work/admin.conf"
run sc_start sc start halvix-agent
for _ in $(seq 100); do [ -s "$c_drive/ProgramData/Halvix/agent-id" ] && break; sleep 0.1; done
expect "service: running" "STATE : 4 RUNNING" "$(service_state)"
agent_id=$(cat "$c_drive/ProgramData/Halvix/agent-id" 2>/dev/null)

# What an administrator set on the service: its Environment value.
run_env=$("$wine" reg add 'HKLM\System\CurrentControlSet\Services\halvix-agent' /v Environment \
  /t REG_MULTI_SZ /d 'TZ=UTC\0https_proxy=http://old.example:3128' /f >"$work/reg_add.out" 2>&1; echo $?)
expect "environment set by the administrator" "0" "$run_env"

# ---- Stopped and disabled by the administrator: the upgrade leaves it so.
run sc_stop sc stop halvix-agent
wait_state "STATE : 1 STOPPED"
set_start 4
msiexec upgrade_disabled /i "$(unix_to_wine "$(msi_at 3)")"
expect "disabled upgrade: exit status" 0 "$rc"
same "disabled upgrade: the executable is the new one" "$work/v3/halvix-agent.exe" \
  "$dir/halvix-agent.exe"
expect "disabled upgrade: not started" "STATE : 1 STOPPED" "$(service_state)"
expect "disabled upgrade: still disabled" "start type 4
$delayed" "$(start_type)"

# ---- Automatic again, and still stopped: the upgrade leaves it stopped.
set_start 2
msiexec upgrade_stopped /i "$(unix_to_wine "$(msi_at 4)")"
expect "stopped upgrade: exit status" 0 "$rc"
expect "stopped upgrade: not started" "STATE : 1 STOPPED" "$(service_state)"
expect "stopped upgrade: automatic start kept" "start type 2
$delayed" "$(start_type)"

# ---- Started by hand: running, it is started again, and its start stays manual.
set_start 3
run sc_start_manual sc start halvix-agent
wait_state "STATE : 4 RUNNING"
msiexec upgrade_manual /i "$(unix_to_wine "$(msi_at 5)")"
expect "manual upgrade: exit status" 0 "$rc"
same "manual upgrade: the executable is the new one" "$work/v5/halvix-agent.exe" \
  "$dir/halvix-agent.exe"
wait_state "STATE : 4 RUNNING"
expect "manual upgrade: started again" "STATE : 4 RUNNING" "$(service_state)"
expect "manual upgrade: still manual" "start type 3
$delayed" "$(start_type)"
set_start 2

# ---- The major upgrade: the executable replaced, the configuration kept though NAME is given,
# the environment kept with the proxy given now in place of the old one.
msiexec upgrade /i "$(unix_to_wine "$msi_last")" NAME=ignored-when-configured \
  HTTPS_PROXY=http://proxy.example:8080
expect "upgrade: exit status" 0 "$rc"
same "upgrade: the executable is the new one" "$work/v6/halvix-agent.exe" "$dir/halvix-agent.exe"
same "upgrade: agent.conf kept" "$work/admin.conf" "$conf"
expect "upgrade: service registration" "$registration" "$(service_values)"
expect "upgrade: environment kept, proxy replaced" 'TZ=UTC\0HTTPS_PROXY=http://proxy.example:8080' \
  "$(environment)"
# The environment may hold a proxy's password: the service's key is for SYSTEM and the
# Administrators alone, like the agent's own key (the Service Control Manager reads it as SYSTEM).
service_key_dacl() {
  run service_key_dacl "$probe" key-dacl 'MACHINE\SYSTEM\CurrentControlSet\Services\halvix-agent'
  printf '%s' "$out"
}
expect "upgrade: the service's key for administrators only" "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)" \
  "$(service_key_dacl)"
expect "upgrade: nothing kept aside afterwards" "" "$(kept_settings)"
expect "upgrade: the proxy is gone from the installer's values once read" "Name|REG_SZ|ignored-when-configured
NoProxy|REG_SZ|
Present|REG_DWORD|0x1
TenantId|REG_SZ|" "$(installer_values)"
expect "upgrade: event source" "$event_source" "$(source_values)"
expect "upgrade: only the new product is registered" "$product_last" "$(installed_products)"
expect "upgrade: the Uninstall entry's folder and help link" \
  "HelpLink|REG_SZ|mailto:agent@halvix.example
InstallLocation|REG_SZ|C:\\Program Files\\Halvix\\Agent\\" "$(uninstall_entry "$product_last")"
expect "upgrade: the identifier kept" "$agent_id" "$(cat "$c_drive/ProgramData/Halvix/agent-id")"
wait_state "STATE : 4 RUNNING"
expect "upgrade: the new version is started again" "STATE : 4 RUNNING" "$(service_state)"
expect "upgrade: automatic start kept" "start type 2
$delayed" "$(start_type)"

# ---- A downgrade is refused and changes nothing.
run downgrade msiexec /i "$(unix_to_wine "$msi")" /qn
# 1603 (fatal error), of which a Unix exit status keeps the low byte.
expect "downgrade: refused" $((1603 & 255)) "$rc"
same "downgrade: the executable stays the new one" "$work/v6/halvix-agent.exe" "$dir/halvix-agent.exe"
expect "downgrade: only the new product is registered" "$product_last" "$(installed_products)"
expect "downgrade: the service still runs" "STATE : 4 RUNNING" "$(service_state)"

# ---- Removal of a running service: stopped and removed, with its source and files.
msiexec remove /x "$(unix_to_wine "$msi_last")"
expect "removal: exit status" 0 "$rc"
# Its key goes only once the service has stopped: a running one is marked for deletion.
expect "removal: no service" "" "$(service_values)"
expect "removal: no event source" "" "$(source_values)"
expect "removal: no product" "" "$(installed_products)"
expect "removal: only agent.conf is left" "agent.conf" "$(cd "$dir" && ls)"
same "removal: agent.conf kept" "$work/admin.conf" "$conf"
expect "removal: C:\\ProgramData\\Halvix kept" "$agent_id" "$(cat "$c_drive/ProgramData/Halvix/agent-id")"
# Like agent.conf, the service's settings wait for a later install.
[ -n "$(kept_settings)" ] && pass || fail "removal: the service's settings kept"
# They may hold a proxy's password: the agent's key is for SYSTEM and the Administrators alone.
run key_dacl "$probe" key-dacl 'MACHINE\SOFTWARE\Halvix\Agent'
expect "removal: the agent's key for administrators only" "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)" "$out"

# ---- A fleet install: NAME and TENANT_ID write the starting configuration, the proxies go
# into the service's environment. Wine's msiexec drops the quotes of a value given on its
# command line (Windows's takes "" inside a quoted value as one), so the name with a quote and a
# final backslash is the package's default value here: what matters is that the property
# reaches agent.conf exactly.
rm "$conf"
named_msi="$work/named.msi"
cp "$msi" "$named_msi"
msibuild "$named_msi" -q "INSERT INTO Property (Property, Value) VALUES ('NAME', 'HQ \"7\" \\')"
msiexec install_named /i "$(unix_to_wine "$named_msi")" \
  TENANT_ID=0f8fad5b-d9cb-469f-a165-70867728950e HTTPS_PROXY=http://agent:pa55word@proxy.example:8080 \
  HTTP_PROXY=http://agent:pa55word@proxy.example:3128 NO_PROXY=.corp.example
expect "named install: exit status" 0 "$rc"
expect "named install: the values left, the proxies deleted once read" 'Name|REG_SZ|HQ "7" \
NoProxy|REG_SZ|.corp.example
Present|REG_DWORD|0x1
TenantId|REG_SZ|0f8fad5b-d9cb-469f-a165-70867728950e' "$(installer_values)"
expect "named install: environment, the earlier one's with the proxies given" \
  'TZ=UTC\0HTTPS_PROXY=http://agent:pa55word@proxy.example:8080\0HTTP_PROXY=http://agent:pa55word@proxy.example:3128\0NO_PROXY=.corp.example' \
  "$(environment)"
expect "named install: the service's key for administrators only" \
  "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)" "$(service_key_dacl)"
expect "named install: agent.conf" '[agent]
name = "HQ \"7\" \\"
tenant_id = "0f8fad5b-d9cb-469f-a165-70867728950e"

[api]
endpoint = "https://api.halvix.example"' "$(cat "$conf")"
expect "named install: line feeds only, last line ended" "0 0a" \
  "$(grep -c $'\r' "$conf") $(tail -c 1 "$conf" | od -An -tx1 | tr -d ' ')"
run dacl_named "$probe" dacl 'C:\Program Files\Halvix\Agent\agent.conf'
expect "named install: agent.conf for administrators only" "$admins_only" "$out"
expect "named install: service registration" "$registration" "$(service_values)"
expect "named install: the configured service is started" "STATE : 4 RUNNING" "$(service_state)"
msiexec remove_named /x "$(unix_to_wine "$named_msi")"
expect "named removal: exit status" 0 "$rc"
expect "named removal: no installer values" "" "$(installer_values)"

echo "msi: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
