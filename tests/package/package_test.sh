#!/usr/bin/env bash
# Checks the three packages that scripts/package.sh makes, exactly: the .deb's file list, modes,
# owners, control fields, checksums, notices and maintainer scripts; that lintian finds nothing
# not overridden with its reason; that its binary is hardened, runs and writes the example it
# ships; that its unit scores as hardened; then, in a throw-away root booted with systemd, the
# install, upgrade, remove, reinstall and purge sequence with the agent running under the real
# unit against the lab; then the same from the signed APT repository that scripts/repo.sh makes
# with a throw-away key, as administrators add it, through apt-get install and apt-get upgrade
# (and another key's repository refused). And that the Windows zip holds exactly its files,
# with the notices, and the installer the same files (its behaviour is tests/windows/msi_test.sh's
# under Wine); that every package's bill of materials is a well-formed SPDX 2.3 document naming
# what was built.
# Exits 77 (skipped) when the .deb has not been built.
# Usage: tests/package/package_test.sh PACKAGE_DIR WINDOWS_EXE BUILD_DIR (for the lab, and the
# project version that CMake writes to BUILD_DIR/version)
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 PACKAGE_DIR WINDOWS_EXE BUILD_DIR" >&2
  exit 2
fi
package_dir=$1
windows_exe=$2
lab=$(realpath "$3")/halvix-lab
version=$(cat "$(realpath "$3")/version")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
deb=$package_dir/halvix-agent_${version}_amd64.deb
zip=$package_dir/halvix-agent-$version-windows-x86_64.zip
if [ ! -f "$deb" ]; then
  echo "SKIP: no $deb (make package builds it)"
  exit 77
fi

work=$(mktemp -d)
lab_pid=
http_pid=
source "$source_dir/tests/package/booted_root.sh"
cleanup() {
  [ -n "$lab_pid" ] && kill -TERM "$lab_pid" 2>/dev/null && wait "$lab_pid" 2>/dev/null
  [ -n "$http_pid" ] && kill -TERM "$http_pid" 2>/dev/null && wait "$http_pid" 2>/dev/null
  stop_root
  rm -rf "$work"
}
trap cleanup EXIT
source "$source_dir/tests/package/checks.sh"
# The bills of materials carry the time the packages were made with.
SOURCE_DATE_EPOCH=$(package_epoch "$deb")
export SOURCE_DATE_EPOCH

# spdx_summary DOCUMENT PATH=FILE...: checks that DOCUMENT has every field SPDX 2.3 requires of
# it, that its identifiers resolve and its licence references are defined, and that each PATH it
# lists has FILE's checksums; prints what the agent is made of, one relationship a line.
spdx_summary() {
  python3 - "$@" <<'PY'
import hashlib, json, re, sys
path, files = sys.argv[1], dict(a.split("=", 1) for a in sys.argv[2:])
doc = json.load(open(path, encoding="utf-8"))
problems = []
def need(ok, what):
    if not ok:
        problems.append(what)
ident = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
need(doc.get("spdxVersion") == "SPDX-2.3", "spdxVersion")
need(doc.get("dataLicense") == "CC0-1.0", "dataLicense")
need(doc.get("SPDXID") == "SPDXRef-DOCUMENT", "document SPDXID")
need(isinstance(doc.get("name"), str) and doc["name"], "document name")
need(re.match(r"^[a-z][a-z0-9+.-]*:[^#\s]+$", doc.get("documentNamespace", "")), "namespace URI")
info = doc.get("creationInfo", {})
need(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", info.get("created", "")), "created")
need(info.get("creators") and all(re.match(r"^(Person|Organization|Tool): \S", c)
                                  for c in info["creators"]), "creators")
refs = {e.get("licenseId"): e for e in doc.get("hasExtractedLicensingInfos", [])}
for ref, entry in refs.items():
    need(re.match(r"^LicenseRef-[A-Za-z0-9.-]+$", ref or "") and entry.get("extractedText"),
         "extracted licence %s" % ref)
used = set()
def expression(text, where):
    ok = isinstance(text, str) and text != ""
    for token in re.findall(r"[^\s()]+", text or ""):
        if token in ("AND", "OR", "WITH", "NOASSERTION", "NONE"):
            continue
        if token.startswith("LicenseRef-"):
            used.add(token)
            ok = ok and token in refs
        else:
            ok = ok and re.match(r"^[A-Za-z0-9.+-]+$", token) is not None
    need(ok, "licence expression of " + where)
elements = {"SPDXRef-DOCUMENT": None}
for p in doc.get("packages", []):
    where = "package %s" % p.get("name")
    need(ident.match(p.get("SPDXID", "")) and p["SPDXID"] not in elements, where + " SPDXID")
    elements[p.get("SPDXID")] = p
    for key in ("name", "versionInfo", "downloadLocation", "copyrightText", "supplier"):
        need(isinstance(p.get(key), str) and p[key], "%s %s" % (where, key))
    need(p.get("filesAnalyzed") is False and "packageVerificationCode" not in p,
         where + " filesAnalyzed")
    expression(p.get("licenseConcluded"), where)
    expression(p.get("licenseDeclared"), where)
    for ref in p.get("externalRefs", []):
        need(ref.get("referenceType") == "purl" and
             ref.get("referenceLocator", "").startswith("pkg:deb/debian/"), where + " purl")
for f in doc.get("files", []):
    where = "file %s" % f.get("fileName")
    need(ident.match(f.get("SPDXID", "")) and f["SPDXID"] not in elements, where + " SPDXID")
    elements[f.get("SPDXID")] = f
    sums = {c["algorithm"]: c["checksumValue"] for c in f.get("checksums", [])}
    local = files.get(f.get("fileName", "")[2:])
    data = open(local, "rb").read() if local else b""
    need(local and sums.get("SHA1") == hashlib.sha1(data).hexdigest() and
         sums.get("SHA256") == hashlib.sha256(data).hexdigest(), where + " checksums")
    need(f.get("copyrightText"), where + " copyrightText")
    expression(f.get("licenseConcluded"), where)
need(used == set(refs), "licence references defined but not used")
lines = []
for r in doc.get("relationships", []):
    a, b = r.get("spdxElementId"), r.get("relatedSpdxElement")
    need(a in elements and b in elements, "relationship %s %s" % (a, b))
    e = elements.get(b) or {}
    lines.append(" ".join([r.get("relationshipType", "?"), e.get("name") or e.get("fileName", "?"),
                           e.get("versionInfo") or "", e.get("licenseDeclared") or ""]).strip())
print("\n".join(lines))
for problem in problems:
    print("not SPDX 2.3: " + problem)
PY
}
# source_version PACKAGE: the version of the Debian source package PACKAGE was built from.
source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
# The curl source the static libcurl was compiled from (scripts/build-curl.sh unpacks it beside
# the library), for Linux and for Windows: its notices and version are what the packages name,
# whatever libcurl development package the machine has installed.
curl_source=$(sed -n 's/^HALVIX_CURL_PREFIX:PATH=//p' "$(realpath "$3")/CMakeCache.txt")/../src/tree
windows_curl_source=$(dirname "$(realpath "$windows_exe")")/curl/src/tree
curl_version=$(dpkg-parsechangelog -l "$curl_source/debian/changelog" -S Version)
windows_curl_version=$(dpkg-parsechangelog -l "$windows_curl_source/debian/changelog" -S Version)
# What both agents have compiled in, as spdx_summary lists it.
compiled_in() {
  printf '%s\n' "STATIC_LINK libcurl ${1:-$curl_version} curl AND ISC AND BSD-3-Clause" \
    "CONTAINS nlohmann-json $(source_version nlohmann-json3-dev) MIT" \
    "CONTAINS toml++ $(source_version libtomlplusplus-dev) MIT" \
    "CONTAINS ca-certificates $(source_version ca-certificates) MPL-2.0"
}

# --- the data: every entry with its mode and owner ----------------------------------------
expect_same "file list" \
"drwxr-xr-x root/root ./
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/default/
-rw------- root/root ./etc/default/halvix-agent
drwxr-x--- root/root ./etc/halvix/
-rw-r--r-- root/root ./etc/halvix/agent.conf.example
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./lib/systemd/system/halvix-agent.service
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/sbin/
-rwxr-xr-x root/root ./usr/sbin/halvix-agent
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/halvix-agent/
-rw-r--r-- root/root ./usr/share/doc/halvix-agent/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/halvix-agent/copyright
-rw-r--r-- root/root ./usr/share/doc/halvix-agent/halvix-agent.spdx.json
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/halvix-agent
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man8/
-rw-r--r-- root/root ./usr/share/man/man8/halvix-agent.8.gz" \
  "$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')"

# --- the control part ---------------------------------------------------------------------
dpkg-deb -e "$deb" "$work/control"
expect_same "control files" \
"-rw-r--r-- conffiles
-rw-r--r-- control
-rw-r--r-- md5sums
-rwxr-xr-x postinst
-rwxr-xr-x postrm
-rwxr-xr-x prerm" \
  "$(cd "$work/control" && find . -mindepth 1 -printf '%M %P\n' | sort -k2)"
expect_same "conffiles" "/etc/default/halvix-agent
/etc/halvix/agent.conf.example" "$(cat "$work/control/conffiles")"
for script in postinst prerm postrm; do
  cmp -s "$source_dir/packaging/debian/$script" "$work/control/$script" ||
    fail "$script differs from packaging/debian/$script"
  sh -n "$work/control/$script" || fail "$script is not valid sh"
done
dpkg-deb -x "$deb" "$work/root"
installed_size=$(cd "$work/root" && find . -mindepth 1 -printf '%y %s\n' |
  awk '$1 == "f" { n += int(($2 + 1023) / 1024); next } { n += 1 } END { print n }')
expect_same "control fields" \
"Package: halvix-agent
Version: $version
Architecture: amd64
Maintainer: Halvix Agent Developers <agent@halvix.example>
Installed-Size: $installed_size
Depends: DEPENDS
Built-Using: curl (= $curl_version)
Section: admin
Priority: optional
Description: unattended infrastructure-inventory agent" \
  "$(dpkg-deb -f "$deb" | sed -e '/^ /d' -e 's/^Depends: .*/Depends: DEPENDS/')"
# The versions are the build machine's symbol versions; the packages are the agent's libraries.
expect_same "Depends packages" "adduser libc6 libgcc-s1 libssl3 libstdc++6" \
  "$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *\([^ ]*\).*/\1/' | sort | tr '\n' ' ' |
     sed 's/ $//')"
dpkg-deb -f "$deb" Depends | grep -Eq '^adduser, ([a-z0-9.+-]+ \(>= [^)]+\)(, |$))+$' ||
  fail "Depends is not a list of versioned packages: $(dpkg-deb -f "$deb" Depends)"

# --- the contents -------------------------------------------------------------------------
binary=$work/root/usr/sbin/halvix-agent
file -b "$binary" | grep -q 'ELF 64-bit LSB pie executable, x86-64.*, stripped$' ||
  fail "the binary is not a stripped x86-64 executable: $(file -b "$binary")"
warnings=$(zcat "$work/root/usr/share/man/man8/halvix-agent.8.gz" |
  LC_ALL=C.UTF-8 MANWIDTH=80 groff -man -Tutf8 -ww -z 2>&1)
expect_same "man page warnings" "" "$warnings"
cmp -s <(zcat "$work/root/usr/share/man/man8/halvix-agent.8.gz") \
  <(sed "s/@PROJECT_VERSION@/$version/g" "$source_dir/packaging/halvix-agent.8.in") ||
  fail "the man page differs from packaging/halvix-agent.8.in with version $version"
expect_same "man page title" \
  ".TH HALVIX-AGENT 8 \"\" \"halvix-agent $version\" \"System Administration\"" \
  "$(zcat "$work/root/usr/share/man/man8/halvix-agent.8.gz" | head -1)"

# The roots: Debian's Mozilla set, never the build machine's store with its local authorities.
expect_mozilla_roots "the .deb's agent" "$binary"
# A build given other roots (HALVIX_CA_BUNDLE) is named for what it holds: its notices and bill
# of materials name those roots in place of Debian's Mozilla bundle.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/vendor.key" -out "$work/vendor.pem" \
  -days 2 -subj "/CN=Halvix package test vendor root" 2>/dev/null
printf 'binary\0' | cat - "$work/vendor.pem" >"$work/vendor-agent"
vendor_root=$(openssl x509 -in "$work/vendor.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' |
  tr 'A-F' 'a-f')
vendor_what="root certificates given to the build (HALVIX_CA_BUNDLE) in place of Debian's Mozilla \
set, embedded as the only roots the agent trusts: 1, SHA-256 fingerprints $vendor_root"
expect_same "another build's roots: the notices" " - vendor-roots: $vendor_what" \
  "$("$source_dir/scripts/copyright.py" --roots-of "$work/vendor-agent" tomlplusplus \
     ca-certificates | awk '/^ - vendor-roots:/ { on = 1; printf "%s", $0; next }
                            on && /^   / { sub(/^   /, " "); printf "%s", $0; next }
                            on { exit }')"
expect_same "another build's roots: the bill of materials" \
  "CONTAINS root certificates NOASSERTION $vendor_what" \
  "$("$source_dir/scripts/copyright.py" --roots-of "$work/vendor-agent" --spdx vendor 1 \
     ca-certificates | python3 -c '
import json, sys
doc = json.load(sys.stdin)
kinds = {r["relatedSpdxElement"]: r["relationshipType"] for r in doc["relationships"]}
for p in doc["packages"][1:]:
    print(kinds[p["SPDXID"]], p["name"], p["licenseDeclared"], p["comment"])')"

# Every file's checksum, and no file without one.
(cd "$work/root" && md5sum --quiet -c "$work/control/md5sums") >&2 || fail "md5sums do not match"
expect_same "files in md5sums" \
  "$(cd "$work/root" && find . -type f -printf '%P\n' | LC_ALL=C sort)" \
  "$(awk '{ print $2 }' "$work/control/md5sums")"

# The notices: the machine-readable file the generator makes, with every compiled-in component.
doc=$work/root/usr/share/doc/halvix-agent
expect_same "copyright" \
  "$("$source_dir/scripts/copyright.py" --source "curl=$curl_source" curl nlohmann-json \
     tomlplusplus ca-certificates)" \
  "$(cat "$doc/copyright")"
for stanza in "Files: curl/*" "Files: nlohmann-json/*" "Files: tomlplusplus/*" \
              "Files: ca-certificates/mozilla/certdata.txt" "License: curl" "License: Expat" \
              "License: MPL-2.0" "License: Apache-2.0"; do
  grep -qxF "$stanza" "$doc/copyright" || fail "copyright has no '$stanza'"
done
# The bill of materials: what the generator makes from the packaged binary, naming the agent,
# what is compiled in and what it links dynamically, each with its version and licence.
expect_same "bill of materials" \
  "$(cd "$work/root" && "$source_dir/scripts/copyright.py" --spdx "$(basename "$deb")" "$version" \
     --file usr/sbin/halvix-agent=usr/sbin/halvix-agent --source "curl=$curl_source" curl \
     nlohmann-json tomlplusplus ca-certificates openssl glibc libstdc++ libgcc)" \
  "$(cat "$doc/halvix-agent.spdx.json")"
gcc_runtime_licence="GPL-3.0-or-later WITH GCC-exception-3.1"
expect_same "bill of materials: contents" \
"DESCRIBES halvix-agent $version Apache-2.0
$(compiled_in)
DYNAMIC_LINK OpenSSL $(source_version libssl3) Apache-2.0
DYNAMIC_LINK glibc $(source_version libc6) LGPL-2.1-or-later
DYNAMIC_LINK libstdc++ $(source_version libstdc++6) $gcc_runtime_licence
DYNAMIC_LINK libgcc_s $(source_version libgcc-s1) $gcc_runtime_licence
CONTAINS ./usr/sbin/halvix-agent" \
  "$(spdx_summary "$doc/halvix-agent.spdx.json" "usr/sbin/halvix-agent=$binary")"
# The curl facts come from that source tree alone: one whose changelog and notices differ from
# every installed package's is what the notices and the bill of materials then name.
mkdir -p "$work/other-curl/debian"
sed '1s/^curl ([^)]*)/curl (99.1-0halvix1)/' "$curl_source/debian/changelog" \
  >"$work/other-curl/debian/changelog"
sed '0,/^Copyright: /s/^Copyright: .*/Copyright: 2031, Halvix Test Curl Holder/' \
  "$curl_source/debian/copyright" >"$work/other-curl/debian/copyright"
"$source_dir/scripts/copyright.py" --spdx other 1 --source "curl=$work/other-curl" curl \
  >"$work/other-curl.spdx.json" 2>&1 || fail "copyright.py --source: $(cat "$work/other-curl.spdx.json")"
expect_same "bill of materials from another curl source" \
"DESCRIBES halvix-agent 1 Apache-2.0
STATIC_LINK libcurl 99.1-0halvix1 curl AND ISC AND BSD-3-Clause
copyright 2031, Halvix Test Curl Holder" \
  "$(spdx_summary "$work/other-curl.spdx.json"
     python3 -c 'import json, sys
p = json.load(open(sys.argv[1]))["packages"][1]
print("copyright " + p["copyrightText"].split("\n")[0])' "$work/other-curl.spdx.json" 2>&1)"
grep -qxF "Copyright: 2031, Halvix Test Curl Holder" \
  <("$source_dir/scripts/copyright.py" --source "curl=$work/other-curl" curl 2>&1) ||
  fail "the notices do not come from the curl source given"
cmp -s <(zcat "$doc/changelog.gz") "$source_dir/packaging/debian/changelog" ||
  fail "the changelog differs from packaging/debian/changelog"
expect_same "changelog version" "$version" \
  "$(dpkg-parsechangelog -l "$source_dir/packaging/debian/changelog" -S Version)"
cmp -s "$work/root/usr/share/lintian/overrides/halvix-agent" \
  "$source_dir/packaging/debian/lintian-overrides" ||
  fail "the lintian overrides differ from packaging/debian/lintian-overrides"

# lintian: nothing at all that is not overridden (each override says why).
lintian_status=0
lintian_out=$(lintian --fail-on error,warning --pedantic "$deb" 2>&1) || lintian_status=$?
expect_same "lintian" "0" \
  "$lintian_status$(grep -v '^running with root privileges is not recommended!$' <<<"$lintian_out" |
                    sed 's/^/\n/')"

# Debian's hardening: full RELRO and BIND_NOW, a position-independent executable, the stack
# protector and fortified functions.
readelf -lW "$binary" | grep -q GNU_RELRO || fail "no RELRO segment"
readelf -dW "$binary" | grep -Eq 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' || fail "no BIND_NOW"
readelf -dW "$binary" | grep -Eq 'FLAGS_1.*PIE' || fail "not a PIE"
symbols=$(readelf --dyn-syms -W "$binary")
grep -q ' __stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -Eq ' __[a-z]+_chk(@|$)' <<<"$symbols" || fail "no fortified functions"

# The unit: hardened to an exposure of at most 1.1 by systemd's own measure (no address
# allow-list: a machine's resolver or proxy may be link-local).
unit=$work/root/lib/systemd/system/halvix-agent.service
exposure=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1 |
  sed -n 's/^.*Overall exposure level for halvix-agent.service: \([0-9.]*\).*$/\1/p')
[ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 1.1) }' ||
  fail "the unit's exposure is '${exposure:-unknown}', not at most 1.1"
expect_same "the unit's user and environment file" "User=halvix
Group=halvix
EnvironmentFile=-/etc/default/halvix-agent" \
  "$(grep -E '^(User|Group|EnvironmentFile)=' "$unit")"
# The environment file is all comments: examples of what an administrator sets.
expect_same "the environment file's settings" "" \
  "$(grep -v -e '^#' -e '^$' "$work/root/etc/default/halvix-agent" || true)"
for key in HTTPS_PROXY HTTP_PROXY NO_PROXY; do
  grep -q "^#$key=" "$work/root/etc/default/halvix-agent" ||
    fail "the environment file has no example of $key"
done

# The packaged binary, in a private namespace with nothing configured: it starts, finds no
# configuration and ends with status 1.
mkdir -p "$work/run"
status=0
(cd "$work/run" && NO_COLOR=1 "$source_dir/scripts/isolated.sh" "$work/state" "$binary" \
   >"$work/out" 2>"$work/err") || status=$?
expect_same "exit status without configuration" 1 "$status"
expect_same "output without configuration" \
" INFO halvix_agent: Agent starting
 WARN halvix_agent: No config file found, expected at /etc/halvix/agent.conf" "$(cat "$work/out")"
expect_same "errors without configuration" "" "$(cat "$work/err")"

# The shipped example is what `configure` writes with every collector, then only comments: the
# optional keys with their defaults.
(cd "$work/run" && "$source_dir/scripts/isolated.sh" "$work/state" "$binary" configure \
   --snipeit 1 --proxmox 1 --vmware 1 >"$work/out" 2>"$work/err") ||
  fail "configure failed: $(cat "$work/err")"
example=$work/root/etc/halvix/agent.conf.example
configured=$work/state/etc-halvix/agent.conf
cmp -s "$configured" <(head -c "$(stat -c %s "$configured")" "$example") ||
  fail "the example does not begin with what configure writes"
expect_same "the example after what configure writes" "" \
  "$(tail -c +"$(($(stat -c %s "$configured") + 1))" "$example" | grep -v -e '^#' -e '^$' || true)"
for key in heartbeat_interval_seconds collection_interval_seconds instance HTTPS_PROXY NO_PROXY; do
  grep -q "^# .*$key" "$example" || fail "the example does not describe $key"
done
# One example for every package: each platform's administrator reads where the service's
# proxies go on theirs.
expect_same "the example's proxy paragraph" \
"# Proxies come from the environment, not from this file: HTTPS_PROXY, HTTP_PROXY,
# ALL_PROXY and NO_PROXY (upper case first, then lower case).
# Windows: give them to the installer as the properties HTTPS_PROXY, HTTP_PROXY and NO_PROXY
# (msiexec /i ... HTTPS_PROXY=http://proxy:3128), or set them in the service's Environment
# value (HKLM\\SYSTEM\\CurrentControlSet\\Services\\halvix-agent), then restart the service.
# Linux: set them in /etc/default/halvix-agent, then systemctl restart halvix-agent." \
  "$(sed -n '/^# Proxies come from/,$p' "$example")"

# --- the package under systemd ------------------------------------------------------------
# A throw-away root booted with systemd: the maintainer scripts run as on a real machine, and
# the agent runs under the packaged unit, every hardening directive in force, against the lab.
unit_name=halvix-agent.service
wants=/etc/systemd/system/multi-user.target.wants/$unit_name
show() { in_root systemctl show -P "$1" "$unit_name"; }
# wait_for WHAT COMMAND...: up to 30 s for COMMAND to succeed.
wait_for() {
  local what=$1 i
  shift
  for i in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "timed out waiting for $what"
}
# The agent's own lines, and those with systemd's lines about the unit.
# dpkg inside the root; its output goes into the failure.
dpkg_in_root() {
  in_root dpkg "$@" >"$work/dpkg.out" 2>&1 || fail "dpkg $*: $(cat "$work/dpkg.out")"
}
journal() { in_root journalctl -q "_SYSTEMD_UNIT=$unit_name" -o cat --no-pager; }
unit_journal() { in_root journalctl -q -u "$unit_name" -o cat --no-pager; }
journal_has() { journal | grep -qxF -- "$1"; }
sub_state_is() { [ "$(show SubState)" = "$1" ]; }
# The second package: the same files as a later version, so that dpkg runs a true upgrade.
upgrade_version=$version+upgrade
mkdir -p "$work/upgrade"
dpkg-deb -R "$deb" "$work/upgrade/tree"
sed -i "s/^Version: .*/Version: $upgrade_version/" "$work/upgrade/tree/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz --build "$work/upgrade/tree" "$work/upgrade/upgrade.deb" >/dev/null

# The signed APT repository, as `make repo` writes it with a throw-away key of this test's
# (a GnuPG home of its own; the machine's keyrings are never read): the first package, and the
# first with the second when that is published. Another throw-away key signs a copy that apt
# must refuse. The keys are made a day before the packages' time, which the signatures carry.
export GNUPGHOME=$work/gnupg
install -d -m 0700 "$GNUPGHOME"
printf '%s\n' "throw-away passphrase" >"$work/repo-passphrase"
for key in archive other; do
  gpg --batch --quiet --faked-system-time "$((SOURCE_DATE_EPOCH - 86400))!" \
    --pinentry-mode loopback --passphrase-file "$work/repo-passphrase" \
    --quick-gen-key "Halvix Test $key <$key@halvix.example>" rsa3072 sign never 2>/dev/null ||
    fail "could not make the throw-away $key key"
  gpg --batch --pinentry-mode loopback --passphrase-file "$work/repo-passphrase" --armor \
    --export-secret-keys "$key@halvix.example" >"$work/$key.key"
done
other_key_id=$(gpg --batch --with-colons --list-keys other@halvix.example | awk -F: '$1 == "pub" { print $5; exit }')
gpgconf --kill gpg-agent
unset GNUPGHOME
# The first publication an hour before the packages' time, the upgrade's at it: each later
# than the one before, and neither in the future, which apt would refuse.
first_published=$((SOURCE_DATE_EPOCH - 3600))
repo_status=0
SOURCE_DATE_EPOCH=$first_published HALVIX_REPO_KEY=$work/archive.key HALVIX_REPO_PASSPHRASE_FILE=$work/repo-passphrase QUIET=1 \
  "$source_dir/scripts/repo.sh" "$work/repo-first" "$deb" >"$work/repo.out" 2>&1 || repo_status=$?
expect_same "scripts/repo.sh" "0" "$repo_status$(sed 's/^/\n/' "$work/repo.out")"
# Reproducible like the packages: another time zone and umask give the same bytes.
(umask 077 && TZ=America/New_York SOURCE_DATE_EPOCH=$first_published \
   HALVIX_REPO_KEY=$work/archive.key \
   HALVIX_REPO_PASSPHRASE_FILE=$work/repo-passphrase QUIET=1 \
   "$source_dir/scripts/repo.sh" "$work/repo-again" "$deb") >/dev/null 2>&1 ||
  fail "scripts/repo.sh failed a second time"
diff -r "$work/repo-first" "$work/repo-again" >&2 || fail "the repository is not reproducible"
expect_same "the repository's files" "dists/stable/InRelease
dists/stable/Release
dists/stable/Release.gpg
dists/stable/main/binary-amd64/Packages
dists/stable/main/binary-amd64/Packages.gz
halvix-archive-keyring.gpg
pool/main/h/halvix-agent/$(basename "$deb")" \
  "$(cd "$work/repo-first" && find . -type f -printf '%P\n' | LC_ALL=C sort)"
expect_same "the repository's signatures" "[GNUPG:] VALIDSIG
[GNUPG:] VALIDSIG" \
  "$(for sig in InRelease "Release.gpg Release"; do
       # shellcheck disable=SC2086 # the detached signature and its file
       (cd "$work/repo-first/dists/stable" && gpgv --status-fd 1 \
          --keyring "$work/repo-first/halvix-archive-keyring.gpg" $sig 2>/dev/null |
        grep -o '^\[GNUPG:\] VALIDSIG')
     done)"
expect_same "the Release date" "Date: $(LC_ALL=C date -u -R -d "@$first_published")" \
  "$(grep '^Date: ' "$work/repo-first/dists/stable/Release")"
SOURCE_DATE_EPOCH=$first_published HALVIX_REPO_KEY=$work/other.key \
  HALVIX_REPO_PASSPHRASE_FILE=$work/repo-passphrase QUIET=1 \
  "$source_dir/scripts/repo.sh" "$work/repo-other-key" "$deb" >/dev/null 2>&1 ||
  fail "scripts/repo.sh with the other key failed"
HALVIX_REPO_KEY=$work/archive.key \
  HALVIX_REPO_PASSPHRASE_FILE=$work/repo-passphrase QUIET=1 \
  "$source_dir/scripts/repo.sh" "$work/repo-upgrade" "$deb" "$work/upgrade/upgrade.deb" \
  >/dev/null 2>&1 || fail "scripts/repo.sh of the upgrade failed"

# The tests that run the agent's commands and the agent itself against its fixed folders pass on
# a machine where the package is installed, configured and running: what the machine holds in
# /etc/halvix, /var/lib/halvix and its units never reaches them, and they change none of it.
# Those of the binary are in the black-box suite; those of the configuration and the identity
# in the in-process one.
suites=("$(realpath "$3")/agent_tests" "$(realpath "$3")/unit_tests")
check_suite_beside_the_package() {
  local before after suite
  for suite in "${suites[@]}"; do
    if [ ! -x "$suite" ]; then
      fail "no test suite at $suite"
      return
    fi
  done
  before=$(in_root sh -c 'cat /etc/halvix/agent.conf /var/lib/halvix/agent-id | md5sum
    ls -la /etc/systemd/system /lib/systemd/system/halvix-agent.service')
  for suite in "${suites[@]}"; do
    in_root "$suite" --gtest_brief=1 \
      --gtest_filter='AgentBinary.*:ServiceCommands.*:LoadConfig*.*:Configure*.*:AgentId.*' \
      >"$work/suite.out" 2>&1 ||
      fail "the suite beside the running package: $(tail -n 40 "$work/suite.out")"
  done
  after=$(in_root sh -c 'cat /etc/halvix/agent.conf /var/lib/halvix/agent-id | md5sum
    ls -la /etc/systemd/system /lib/systemd/system/halvix-agent.service')
  expect_same "the machine's agent after the suite" "$before" "$after"
  expect_same "the agent still running after the suite" "active running $main_pid" \
    "$(show ActiveState) $(show SubState) $(show MainPID)"
}

# The suite and its lab run from the source and build folders, wherever they are.
if ! boot_root "$work/booted" "$source_dir" "$(realpath "$3")"; then
  fail "systemd did not boot in a throw-away root: $(cat "$work/booted/init.log")"
else
  # A container image's policy that forbids starting services has no place on a real machine.
  in_root rm -f /usr/sbin/policy-rc.d
  # The root has a /tmp of its own: the packages go in through a pipe.
  in_root mkdir /root/debs
  in_root sh -c 'cat >/root/debs/first.deb' <"$deb"
  in_root sh -c 'cat >/root/debs/upgrade.deb' <"$work/upgrade/upgrade.deb"
  # A unit that `service install` wrote before the package shipped one, and a copy an
  # administrator edited: the first gives way to the packaged unit, the second is left alone.
  in_root sh -c "printf '%s\\n' '[Unit]' 'Description=Halvix Agent' 'After=network-online.target' \
    'Wants=network-online.target' '' '[Service]' 'Type=notify' \
    'ExecStart=/usr/sbin/halvix-agent service run' 'Restart=on-failure' '' '[Install]' \
    'WantedBy=multi-user.target' >/etc/systemd/system/$unit_name &&
    mkdir -p /etc/systemd/system/multi-user.target.wants &&
    ln -s /etc/systemd/system/$unit_name $wants &&
    { cat /etc/systemd/system/$unit_name; echo '# edited'; } >/root/edited.service" ||
    fail "could not write the earlier unit"
  # Install: enabled, its start a quiet skip while nothing is configured.
  dpkg_in_root -i /root/debs/first.deb
  expect_same "enabled after install" "enabled
/lib/systemd/system/$unit_name" \
    "$(in_root systemctl is-enabled "$unit_name" 2>&1; in_root readlink "$wants")"
  in_root test ! -e "/etc/systemd/system/$unit_name" || fail "install left the earlier unit in /etc"
  expect_same "unconfigured start" "inactive no 0" \
    "$(show ActiveState) $(show ConditionResult) $(show NRestarts)"
  skipped="because of an unmet condition check (ConditionPathExists=/etc/halvix/agent.conf)."
  unit_journal | grep -qxF "$unit_name - Halvix Agent was skipped $skipped" ||
    fail "no quiet skip of the unconfigured start: $(unit_journal)"
  expect_same "the packaged unit as systemd sees it" "" \
    "$(in_root systemd-analyze verify "/lib/systemd/system/$unit_name" 2>&1)"
  # `service install` on the packaged system: the unit is enabled already; no second unit.
  status=0
  in_root halvix-agent service install >"$work/out" 2>"$work/err" || status=$?
  expect_same "service install when enabled" "1
Error: IO error in winapi call

Caused by:
    File exists (os error 17)" "$status
$(cat "$work/err")"
  # One text: without the packaged unit, `service install` writes the very same unit.
  in_root sh -c "mv /lib/systemd/system/$unit_name /root/packaged && rm $wants &&
    halvix-agent service install >/dev/null && cat /etc/systemd/system/$unit_name" \
    >"$work/written" ||
    fail "service install without the packaged unit failed"
  in_root cat /root/packaged >"$work/packaged" || true
  expect_same "service install's unit beside the package's" "10,11c10,11
< # Runs as root: this machine has no system user of the package. With the package
< # installed, its own unit runs the agent as the user halvix (see halvix-agent(8)).
---
> User=halvix
> Group=halvix" "$(diff "$work/written" "$work/packaged")"
  in_root sh -c "halvix-agent service uninstall >/dev/null &&
    mv /root/packaged /lib/systemd/system/$unit_name &&
    halvix-agent service install >/dev/null && readlink $wants" >"$work/link" ||
    fail "service install with the packaged unit back failed"
  expect_same "service install enables the packaged unit" "/lib/systemd/system/$unit_name" \
    "$(cat "$work/link")"
  in_root test ! -e "/etc/systemd/system/$unit_name" || fail "a second unit is left in /etc"

  # Configure against the lab (inside the root's own loopback) and start.
  # nsenter itself, not a function around it: it execs the lab, so $! is the lab itself.
  nsenter -t "$ROOT_PID" -n "$lab" --snipeit-assets 30 --proxmox-nodes 2 --proxmox-qemu 2 \
    --proxmox-lxc 1 --vcenter-vms 3 --vcenter-hosts 2 --threads 2 \
    >"$work/lab.out" 2>"$work/lab.err" &
  lab_pid=$!
  wait_for "the lab" grep -q '^ready' "$work/lab.out"
  address() { awk -v name="$1" '$1 == name { print $2 }' "$work/lab.out"; }
  cat >"$work/agent.conf" <<CONF
[agent]
name = "packaged-agent"
tenant_id = "0f8fad5b-d9cb-469f-a165-70867728950e"

[api]
endpoint = "$(address api)"

[schedule]
heartbeat_interval_seconds = 1
collection_interval_seconds = 2

[collectors.snipeit]
url = "$(address snipeit)"
api_token = "lab-snipeit-token"

[collectors.vmware]
url = "$(address vcenter)"
username = "administrator@vsphere.local"
password = "lab-vcenter-password"

[collectors.proxmox]
url = "$(address proxmox)"
token_id = "agent@pve!halvix"
token_secret = "lab-proxmox-secret"
CONF
  # Made as an administrator makes it, readable by the agent's group through the folder's
  # set-group-ID bit; and a proxy setting in the environment file, which the unit reads.
  expect_same "the system user" "halvix halvix /var/lib/halvix /usr/sbin/nologin" \
    "$(in_root sh -c 'getent passwd halvix | awk -F: "{ print \$1 }" | tr "\n" " "
                      id -gn halvix | tr "\n" " "
                      getent passwd halvix | cut -d: -f6,7 | tr ":" " "')"
  in_root sh -c 'umask 027 && cat >/etc/halvix/agent.conf' <"$work/agent.conf"
  in_root sh -c 'echo NO_PROXY=lab.example >>/etc/default/halvix-agent'
  expect_same "owners and modes" "2750 root halvix /etc/halvix
640 root halvix /etc/halvix/agent.conf
755 halvix halvix /var/lib/halvix" \
    "$(in_root stat -c '%a %U %G %n' /etc/halvix /etc/halvix/agent.conf /var/lib/halvix)"
  in_root systemctl start "$unit_name" || fail "systemctl start failed"
  wait_for "a collection under the unit" journal_has " INFO halvix_agent: Proxmox ingest complete"
  # What the agent last did, where `systemctl status` shows it: the last cycle's collectors in
  # the order they ran, each with its records the API accepted, then the last heartbeat.
  utc='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC'
  cycle_status="Last cycle $utc: SnipeIT 30 accepted, VMware 5 accepted, Proxmox 8 accepted; heartbeat $utc ok"
  status_is_a_cycles() { show StatusText | grep -qxE "$cycle_status"; }
  wait_for "the status of a cycle" status_is_a_cycles
  status_is_a_cycles || echo "--- status: $(show StatusText)"
  in_root systemctl status --no-pager "$unit_name" >"$work/status" 2>&1 || true
  grep -qE "^ +Status: \"$cycle_status\"\$" "$work/status" ||
    fail "systemctl status shows no cycle's status: $(cat "$work/status")"
  expect_same "running under the unit" "active running" "$(show ActiveState) $(show SubState)"
  main_pid=$(show MainPID || true)
  # The restrictions are in force on the running agent.
  expect_same "the agent's user and environment" "halvix NO_PROXY=lab.example" \
    "$(in_root stat -c %U "/proc/$main_pid") $(in_root sh -c "tr '\\0' '\\n' </proc/$main_pid/environ" | grep '^NO_PROXY=')"
  expect_same "the agent's privileges" "CapEff:	0000000000000000
CapBnd:	0000000000000000
NoNewPrivs:	1
Seccomp:	2" \
    "$(in_root grep -E '^(NoNewPrivs|Seccomp|CapEff|CapBnd):' "/proc/$main_pid/status")"
  journal >"$work/journal"
  for line in " INFO halvix_agent: Agent starting" \
              " INFO halvix_agent: Configuration loaded from /etc/halvix/agent.conf" \
              " INFO halvix_agent: Heartbeat successful" \
              " INFO halvix_agent: SnipeIT ingest complete" \
              " INFO halvix_agent: VMware ingest complete" \
              " INFO halvix_agent: Proxmox ingest complete"; do
    grep -qxF -- "$line" "$work/journal" || fail "the journal has no line '$line'"
  done
  if grep -E '^(ERROR| WARN)' "$work/journal" >&2; then fail "warnings or errors under the unit"; fi
  # Plain text in the journal: found by a pattern, stored as a string.
  in_root journalctl -q -u "$unit_name" -g 'halvix_agent: Agent starting' -o cat --no-pager |
    grep -q . || fail "journalctl -g finds no line of the agent"
  in_root journalctl -q -u "$unit_name" -o json --no-pager |
    python3 -c 'import json, sys
bad = [l for l in sys.stdin if not isinstance(json.loads(l).get("MESSAGE"), str)]
sys.exit(1 if bad else 0)' || fail "the journal holds lines of the agent as bytes"
  expect_same "the identifier written under the unit" "644 halvix 36" \
    "$(in_root sh -c 'id=/var/lib/halvix/agent-id
                      echo $(stat -c "%a %U" $id) $(grep -Ex "[0-9a-f-]{36}" $id | wc -L)')"
  agent_id=$(in_root cat /var/lib/halvix/agent-id || true)
  check_suite_beside_the_package

  # A start that fails is an error to the journal: `journalctl -p err` finds its line, whole, and
  # nothing of the runs before. Then the good configuration again.
  in_root sh -c 'cp -p /etc/halvix/agent.conf /root/agent.conf.good &&
    printf "[agent\n" >/etc/halvix/agent.conf' || fail "could not break the configuration"
  in_root systemctl restart "$unit_name" 2>/dev/null || true
  errors() { in_root journalctl -q "_SYSTEMD_UNIT=$unit_name" -p err -o cat --no-pager; }
  has_errors() { errors | grep -q .; }
  wait_for "the failed start" has_errors
  expect_same "journalctl -p err" \
    "ERROR halvix_agent::windows_service: Service error: Failed to parse config file: /etc/halvix/agent.conf: Error while parsing table header: expected ']', saw '\\n' at line 1, column 7" \
    "$(errors)"
  expect_same "journalctl -p warning" "" \
    "$(in_root journalctl -q "_SYSTEMD_UNIT=$unit_name" -p warning -o cat --no-pager | grep -v '^ERROR ' || true)"
  in_root mv /root/agent.conf.good /etc/halvix/agent.conf
  in_root systemctl restart "$unit_name" || fail "restart with the good configuration failed"
  wait_for "the agent running again" sub_state_is running
  main_pid=$(show MainPID || true)

  # Upgrade while running: the new binary runs; the identifier stays.
  dpkg_in_root -i /root/debs/upgrade.deb
  wait_for "the restart on upgrade" sub_state_is running
  [ "$(show MainPID)" != "$main_pid" ] || fail "the upgrade left the old binary running"
  expect_same "identifier after upgrade" "$agent_id" "$(in_root cat /var/lib/halvix/agent-id)"
  expect_same "the environment file after upgrade" "NO_PROXY=lab.example" \
    "$(in_root grep -v -e '^#' -e '^$' /etc/default/halvix-agent)"
  # An administrator's disable survives an upgrade.
  in_root halvix-agent service uninstall >/dev/null || fail "service uninstall failed"
  dpkg_in_root -i /root/debs/upgrade.deb
  expect_same "disabled after an upgrade" disabled \
    "$(in_root systemctl is-enabled "$unit_name" 2>&1)"
  in_root halvix-agent service install >/dev/null || fail "service install failed"

  # Remove: stopped cleanly; the configuration and the identifier stay.
  dpkg_in_root -r halvix-agent
  expect_same "after remove" inactive "$(show ActiveState)"
  # The journal takes the last lines a moment after the stop: waited for, as states are.
  last_line_is() { [ "$(journal | tail -n 1)" = "$1" ]; }
  wait_for "the agent's last line on remove" last_line_is \
    " INFO halvix_agent: Shutdown signal received, stopping agent"
  expect_same "last line after remove" \
    " INFO halvix_agent: Shutdown signal received, stopping agent" \
    "$(journal | tail -n 1)"
  unit_journal_has() { unit_journal | grep -qxF -- "$1"; }
  wait_for "a clean end on remove" unit_journal_has "$unit_name: Deactivated successfully."
  unit_journal_has "$unit_name: Deactivated successfully." ||
    fail "the agent did not end cleanly on remove: $(unit_journal | tail -n 5)"
  in_root test -f /etc/halvix/agent.conf -a -f /var/lib/halvix/agent-id ||
    fail "remove took the configuration"
  in_root test ! -e "/lib/systemd/system/$unit_name" || fail "remove left the unit"

  # Reinstall: enabled as before and started, since it is configured now.
  dpkg_in_root -i /root/debs/upgrade.deb
  wait_for "the start on reinstall" sub_state_is running
  expect_same "enabled after reinstall" enabled "$(in_root systemctl is-enabled "$unit_name" 2>&1)"

  # Purge: stopped, and nothing of the package left.
  dpkg_in_root -P halvix-agent
  expect_same "after purge" "inactive" "$(show ActiveState)"
  expect_same "owner override after purge" "" "$(in_root dpkg-statoverride --list /etc/halvix)"
  expect_same "left after purge" "" "$(in_root sh -c "ls -d /etc/halvix /var/lib/halvix $wants \
    /etc/default/halvix-agent \
    /var/lib/systemd/deb-systemd-helper-enabled/$unit_name.dsh-also \
    /lib/systemd/system/$unit_name 2>/dev/null")"
  # Without the package, from a folder under root's home: `service install` writes the unit
  # for that binary, with the home folders read-only instead of hidden, and it runs under it.
  in_root sh -c 'mkdir /root/agent && cat >/root/agent/halvix-agent &&
    chmod 0755 /root/agent/halvix-agent' <"$binary"
  in_root sh -c 'umask 077 && mkdir -p /etc/halvix && cat >/etc/halvix/agent.conf' <"$work/agent.conf"
  in_root /root/agent/halvix-agent service install >/dev/null ||
    fail "unpackaged service install failed"
  expect_same "unpackaged unit" "ExecStart=/root/agent/halvix-agent service run
ProtectHome=read-only" \
    "$(in_root grep -E '^(ExecStart|ProtectHome)=' "/etc/systemd/system/$unit_name")"
  heartbeats() { journal | grep -cxF " INFO halvix_agent: Heartbeat successful" || true; }
  before=$(heartbeats)
  in_root systemctl daemon-reload
  in_root systemctl start "$unit_name" || fail "systemctl start of the unpackaged unit failed"
  more_heartbeats() { [ "$(heartbeats)" -gt "$before" ]; }
  wait_for "a heartbeat from the unpackaged unit" more_heartbeats
  expect_same "the unpackaged agent" "/root/agent/halvix-agent service run" \
    "$(in_root cat "/proc/$(show MainPID)/cmdline" | tr '\0' ' ' | sed 's/ $//')"
  in_root systemctl stop "$unit_name"
  expect_same "the unpackaged agent's stop" "inactive success 0" \
    "$(show ActiveState) $(show Result) $(show ExecMainStatus)"
  in_root /root/agent/halvix-agent service uninstall >/dev/null ||
    fail "unpackaged service uninstall failed"

  # From the signed APT repository, added as the README tells administrators: installed, and
  # upgraded by `apt-get upgrade` when a later version is published. apt in the root sees
  # nothing of the machine's: its sources, lists, settings and keys are removed from the root
  # (an overlay: the machine keeps its own), and the root's network is its loopback alone, where
  # a plain HTTP server of the test serves the repository.
  in_root sh -c 'rm -rf /etc/halvix /var/lib/halvix /etc/apt/sources.list \
    /etc/apt/sources.list.d/* /etc/apt/apt.conf.d/* /etc/apt/preferences.d/* \
    /etc/apt/auth.conf.d/* /etc/apt/trusted.gpg /etc/apt/trusted.gpg.d/* /var/lib/apt/lists/*' ||
    fail "could not clear the root's apt"
  apt_in_root() {
    in_root env DEBIAN_FRONTEND=noninteractive apt-get -q "$@" >"$work/apt.out" 2>&1
  }
  mkdir -p "$work/served"
  nsenter -t "$ROOT_PID" -n python3 -m http.server --bind 127.0.0.1 --directory "$work/served" \
    8080 >"$work/http.out" 2>&1 &
  http_pid=$!
  # publish REPO: REPO is what the server gives from now on.
  publish() { rm -rf "$work/served/apt" && cp -a "$1" "$work/served/apt"; }
  # The administrator's steps: the keyring where the sources entry names it, then the entry.
  in_root mkdir -p /etc/apt/keyrings
  in_root sh -c 'cat >/etc/apt/keyrings/halvix-archive-keyring.gpg' \
    <"$work/repo-first/halvix-archive-keyring.gpg"
  in_root sh -c 'cat >/etc/apt/sources.list.d/halvix.sources' <<'SOURCES'
Types: deb
URIs: http://127.0.0.1:8080/apt
Suites: stable
Components: main
Signed-By: /etc/apt/keyrings/halvix-archive-keyring.gpg
SOURCES
  publish "$work/repo-other-key"
  wait_for "the repository's server" nsenter -t "$ROOT_PID" -n python3 -c 'import urllib.request
urllib.request.urlopen("http://127.0.0.1:8080/", timeout=1)'
  # Signed by a key the keyring does not hold: refused, and nothing of it is known.
  status=0
  apt_in_root update || status=$?
  expect_same "apt-get update of a repository signed by another key" "100
W: GPG error: http://127.0.0.1:8080/apt stable InRelease: The following signatures couldn't be verified because the public key is not available: NO_PUBKEY $other_key_id
E: The repository 'http://127.0.0.1:8080/apt stable InRelease' is not signed." \
    "$status
$(grep -E '^(W|E): ' "$work/apt.out")"
  expect_same "the package from a refused repository" "" \
    "$(in_root apt-cache madison halvix-agent 2>/dev/null)"
  # The repository as `make repo` writes it: trusted, installed, unconfigured.
  publish "$work/repo-first"
  apt_in_root update || fail "apt-get update: $(cat "$work/apt.out")"
  expect_same "the lists apt has" "127.0.0.1:8080_apt_dists_stable_InRelease
127.0.0.1:8080_apt_dists_stable_main_binary-amd64_Packages" \
    "$(in_root find /var/lib/apt/lists -maxdepth 1 -type f ! -name lock -printf '%f\n' |
       sed 's/\.\(gz\|xz\|lz4\)$//' | sort)"
  apt_in_root install -y halvix-agent || fail "apt-get install: $(cat "$work/apt.out")"
  expect_same "installed from the repository" "install ok installed $version" \
    "$(in_root dpkg-query -W -f='${Status} ${Version}' halvix-agent)"
  expect_same "enabled after apt-get install" enabled \
    "$(in_root systemctl is-enabled "$unit_name" 2>&1)"
  in_root sh -c 'umask 027 && cat >/etc/halvix/agent.conf' <"$work/agent.conf"
  in_root sh -c 'echo NO_PROXY=lab.example >>/etc/default/halvix-agent'
  in_root systemctl start "$unit_name" || fail "systemctl start after apt-get install failed"
  wait_for "the agent installed by apt" sub_state_is running
  main_pid=$(show MainPID || true)
  wait_for "the identifier of the agent installed by apt" in_root test -s /var/lib/halvix/agent-id
  agent_id=$(in_root cat /var/lib/halvix/agent-id || true)
  config_sum=$(in_root md5sum /etc/halvix/agent.conf)
  # A later version published: `apt-get upgrade` installs it, and the service restarts on it.
  publish "$work/repo-upgrade"
  apt_in_root update || fail "apt-get update after publishing: $(cat "$work/apt.out")"
  apt_in_root upgrade -y || fail "apt-get upgrade: $(cat "$work/apt.out")"
  cp "$work/apt.out" "$work/apt-upgrade.out"
  expect_same "upgraded from the repository" "install ok installed $upgrade_version" \
    "$(in_root dpkg-query -W -f='${Status} ${Version}' halvix-agent)"
  wait_for "the restart on apt-get upgrade" sub_state_is running
  [ "$(show MainPID)" != "$main_pid" ] ||
    fail "apt-get upgrade left the old binary running: $(cat "$work/apt-upgrade.out")"
  expect_same "identifier after apt-get upgrade" "$agent_id" \
    "$(in_root cat /var/lib/halvix/agent-id)"
  expect_same "configuration after apt-get upgrade" "$config_sum" \
    "$(in_root md5sum /etc/halvix/agent.conf)"
  expect_same "the environment file after apt-get upgrade" "NO_PROXY=lab.example" \
    "$(in_root grep -v -e '^#' -e '^$' /etc/default/halvix-agent)"
  apt_in_root purge -y halvix-agent || fail "apt-get purge: $(cat "$work/apt.out")"
  kill -TERM "$http_pid"
  wait "$http_pid" 2>/dev/null || true
  http_pid=

  # An edited unit of an earlier install is the administrator's: install leaves it as it is.
  in_root sh -c "cp /root/edited.service /etc/systemd/system/$unit_name &&
    dpkg -i /root/debs/first.deb >/dev/null 2>&1 && cat /etc/systemd/system/$unit_name" \
    >"$work/kept" ||
    fail "install beside an edited unit failed"
  cmp -s "$work/kept" <(in_root cat /root/edited.service) || fail "install changed an edited unit"
  kill -TERM "$lab_pid"
  wait "$lab_pid" 2>/dev/null || true
  lab_pid=
  stop_root
fi

# --- the Windows zip ----------------------------------------------------------------------
if [ ! -f "$zip" ]; then
  fail "no $zip"
else
  expect_same "zip entries" \
"halvix-agent.exe
agent.conf.example
README.txt
LICENSES.txt
halvix-agent.spdx.json" \
    "$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")"
  mkdir -p "$work/zip"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/zip"
  cmp -s "$work/zip/halvix-agent.exe" "$windows_exe" || fail "the zip's exe is not $windows_exe"
  expect_mozilla_roots "the Windows executable" "$work/zip/halvix-agent.exe"
  cmp -s "$work/zip/agent.conf.example" "$work/root/etc/halvix/agent.conf.example" ||
    fail "the zip's example differs from the .deb's"
  cmp -s "$work/zip/README.txt" "$source_dir/packaging/windows/README.txt" ||
    fail "the zip's README.txt differs from packaging/windows/README.txt"
  # Every property the installer takes from its command line, shown as given to msiexec.
  for property in NAME TENANT_ID HTTPS_PROXY HTTP_PROXY NO_PROXY; do
    grep -q "^ *msiexec /i .* $property=" "$work/zip/README.txt" ||
      fail "README.txt shows no msiexec command with $property"
  done
  # The notices: the Linux binary's components and the mingw-w64 runtime and winpthreads, and
  # the agent's own licence in full (Windows has no common-licenses folder).
  expect_same "LICENSES.txt" \
    "$("$source_dir/scripts/copyright.py" --full-licence --source "curl=$windows_curl_source" \
       curl nlohmann-json tomlplusplus ca-certificates mingw-w64)" \
    "$(cat "$work/zip/LICENSES.txt")"
  expect_same "LICENSES.txt: the agent's licence is LICENSE" \
    "$(sed -e 's/[[:space:]]*$//' "$source_dir/LICENSE" | sed -e '/./,$!d')" \
    "$(awk 'BEGIN { RS = "" } /^License: Apache-2.0\n / { print }' "$work/zip/LICENSES.txt" |
       sed -e '1d' -e 's/^ //' -e 's/^\.$//')"
  for stanza in "Files: curl/*" "Files: nlohmann-json/*" "Files: tomlplusplus/*" \
                "Files: ca-certificates/mozilla/certdata.txt" "Files: mingw-w64/*" \
                "License: ZPL-2.1" "License: MPL-2.0" "License: Apache-2.0"; do
    grep -qxF "$stanza" "$work/zip/LICENSES.txt" || fail "LICENSES.txt has no '$stanza'"
  done
  grep -q '^Files: .*mingw-w64/mingw-w64-libraries/winpthreads/' "$work/zip/LICENSES.txt" ||
    fail "LICENSES.txt names no files of winpthreads"
  # The same facts for Windows: the mingw-w64 runtime instead of OpenSSL (TLS is Schannel's).
  sbom=$work/zip/halvix-agent.spdx.json
  expect_same "Windows bill of materials" \
    "$(cd "$work/zip" && "$source_dir/scripts/copyright.py" --spdx \
       "halvix-agent-$version-windows-x86_64" "$version" --file halvix-agent.exe=halvix-agent.exe \
       --source "curl=$windows_curl_source" curl nlohmann-json tomlplusplus ca-certificates \
       mingw-w64 mingw-libstdc++ mingw-libgcc)" "$(cat "$sbom")"
  mingw_licence="ZPL-2.1 AND LicenseRef-public-domain AND LicenseRef-Lucent AND \
LicenseRef-David-Gay AND LicenseRef-Permissive-Sun AND LicenseRef-Keith-Marshall AND \
LicenseRef-BSD-2-clause-NetBSD AND ISC AND LicenseRef-Cygwin AND BSD-3-Clause AND MIT AND \
LicenseRef-BSD-3-clause-Lockless AND LGPL-2.0-or-later"
  expect_same "Windows bill of materials: contents" \
"DESCRIBES halvix-agent $version Apache-2.0
$(compiled_in "$windows_curl_version")
STATIC_LINK mingw-w64 $(source_version mingw-w64-x86-64-dev) $mingw_licence
STATIC_LINK libstdc++ $(source_version g++-mingw-w64-x86-64-posix) $gcc_runtime_licence
STATIC_LINK libgcc $(source_version gcc-mingw-w64-x86-64-posix) $gcc_runtime_licence
CONTAINS ./halvix-agent.exe" "$(spdx_summary "$sbom" "halvix-agent.exe=$work/zip/halvix-agent.exe")"
fi

# --- the Windows installer: the zip's files, where they go, and the product's identity -----
msi=$package_dir/halvix-agent-$version-x64.msi
if [ ! -f "$msi" ]; then
  fail "no $msi"
else
  mkdir -p "$work/msi"
  msiextract -C "$work/msi" "$msi" >/dev/null
  expect_same "installer files" \
"Halvix/Agent/LICENSES.txt
Halvix/Agent/README.txt
Halvix/Agent/agent.conf.example
Halvix/Agent/halvix-agent.exe
Halvix/Agent/halvix-agent.spdx.json" "$(cd "$work/msi" && find . -type f -printf '%P\n' | sort)"
  for file in halvix-agent.exe agent.conf.example README.txt LICENSES.txt halvix-agent.spdx.json; do
    cmp -s "$work/msi/Halvix/Agent/$file" "$work/zip/$file" ||
      fail "the installer's $file differs from the zip's"
  done
  expect_same "installer directories" \
"HalvixFolder	ProgramFiles64Folder	Halvix
INSTALLDIR	HalvixFolder	Agent
ProgramFiles64Folder	TARGETDIR	.
TARGETDIR		SourceDir" "$(msiinfo export "$msi" Directory | tail -n +4 | tr -d '\r' | sort)"
  expect_same "installer product" \
"Manufacturer	Halvix
ProductName	Halvix Agent
ProductVersion	$version
UpgradeCode	{114f64bd-f318-4cbd-a188-6775038b6d46}" \
    "$(msiinfo export "$msi" Property | tr -d '\r' |
       grep -E '^(Manufacturer|ProductName|ProductVersion|UpgradeCode)\b' | sort)"
  # Another folder is refused: the agent would never find its configuration there.
  expect_same "installer launch condition for INSTALLDIR" \
    "NOT INSTALLDIR OR Installed	Halvix Agent installs only into C:\\Program Files\\Halvix\\Agent, the folder where it reads its configuration (agent.conf). Install it without INSTALLDIR." \
    "$(msiinfo export "$msi" LaunchCondition | tr -d '\r' | grep '^NOT INSTALLDIR')"
  # The properties reach the agent as registry values, never through a command line (only the
  # start type the installer itself read from the registry, digits, goes there); the
  # Uninstall entry's folder is the one the files went to.
  expect_same "installer custom actions" \
    "InstallConfig	3090	HalvixAgentExe	service install-config --installer-properties --previous-start=[PREVIOUS_START] --previous-delayed=[PREVIOUS_DELAYED]
KeepServiceSettings	3154	HalvixAgentExe	service keep-settings
SetInstallLocation	2099	ARPINSTALLLOCATION	[INSTALLDIR]" \
    "$(msiinfo export "$msi" CustomAction | tr -d '\r' | tail -n +4 | cut -f 1-4 | sort)"
  expect_same "installer platform" "Template: x64;1033" \
    "$(msiinfo suminfo "$msi" | grep '^Template:')"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages OK: $(basename "$deb"), $(basename "$zip"), $(basename "$msi")"
