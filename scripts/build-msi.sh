#!/usr/bin/env bash
# Builds the Windows installer from a folder holding what it installs (halvix-agent.exe,
# agent.conf.example, README.txt, LICENSES.txt, halvix-agent.spdx.json), with Debian's wixl.
# The same folder and version give the same bytes: the package code is derived from them and
# the summary's times are SOURCE_DATE_EPOCH (default: the last commit), like the files' own.
# Usage: scripts/build-msi.sh STAGE_DIR VERSION OUT_MSI
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 STAGE_DIR VERSION OUT_MSI" >&2
  exit 2
fi
stage=$(realpath "$1")
version=$2
out=$(realpath -m "$3")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
wxs=$source_dir/packaging/windows/halvix-agent.wxs

upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9a-f-]*\)".*/\1/p' "$wxs")
[ -n "$upgrade_code" ] || { echo "build-msi.sh: no UpgradeCode in $wxs" >&2; exit 1; }
# One product code per version, the same on every rebuild of it.
product_code=$(python3 -c 'import sys, uuid; print(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2]))' \
  "$upgrade_code" "$version")

: "${SOURCE_DATE_EPOCH:=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 0)}"
# One package code per content: the version, the time, the installer source and every file it
# installs.
package_code=$(cd "$stage" && python3 - "$upgrade_code" "$version $SOURCE_DATE_EPOCH" "$wxs" <<'PY'
import hashlib, os, sys, uuid
upgrade_code, version, wxs = sys.argv[1:]
digest = hashlib.sha256(version.encode() + b"\0")
for name, path in [("wxs", wxs)] + [(name, name) for name in sorted(os.listdir("."))]:
    with open(path, "rb") as f:
        digest.update(name.encode() + b"\0" + hashlib.sha256(f.read()).digest())
print(uuid.uuid5(uuid.UUID(upgrade_code), digest.hexdigest()))
PY
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl takes sources relative to the folder it runs in.
(cd "$stage" && wixl -a x64 -D "Version=$version" -D "ProductCode=$product_code" \
   -D SourceDir=. -o "$work/package.msi" "$wxs") \
  2>"$work/wixl.err" || { cat "$work/wixl.err" >&2; exit 1; }
# wixl warns that it ignores Package/@Platform for -a x64; anything else is a fault.
if grep -v -e 'Platform' -e '^$' "$work/wixl.err" >&2; then exit 1; fi
# The command-line properties reach the deferred custom action, which runs on the server side,
# only when they are secure; wixl has no Secure attribute, so they are added to its list here.
secure=$(msiinfo export "$work/package.msi" Property | sed -n 's/^SecureCustomProperties\t//p' | tr -d '\r')
msibuild "$work/package.msi" -q "UPDATE Property SET Value = 'NAME;TENANT_ID;HTTPS_PROXY;HTTP_PROXY;NO_PROXY${secure:+;$secure}' WHERE Property = 'SecureCustomProperties'"
# wixl writes a Type="expandable" value without the "#%" that makes it REG_EXPAND_SZ.
msibuild "$work/package.msi" -q "UPDATE Registry SET Value = '#%[#HalvixAgentExe]' WHERE Name = 'EventMessageFile'"
# wixl makes up a package code (it ignores Package/@Id) and stamps the summary with the time
# it ran: the only bytes that would differ otherwise.
summary() { msiinfo suminfo "$work/package.msi" | sed -n "s/^$1: //p" | tr -d '\r'; }
msibuild "$work/package.msi" -s "$(summary Subject)" "$(summary Author)" "$(summary Template)" \
  "{${package_code^^}}"
"$source_dir/scripts/msi-times.py" "$work/package.msi" "$SOURCE_DATE_EPOCH"
mkdir -p "$(dirname "$out")"
mv "$work/package.msi" "$out"
