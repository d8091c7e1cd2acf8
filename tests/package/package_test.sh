#!/usr/bin/env bash
# Checks the two packages that scripts/package.sh makes, exactly: the .deb's file list, modes,
# owners, control fields and maintainer scripts, that its binary runs and writes the example it
# ships, and that the Windows zip holds exactly its three files.
# Exits 77 (skipped) when the .deb has not been built.
# Usage: tests/package/package_test.sh PACKAGE_DIR WINDOWS_EXE
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 PACKAGE_DIR WINDOWS_EXE" >&2
  exit 2
fi
package_dir=$1
windows_exe=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(halvix_agent VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
deb=$package_dir/halvix-agent_${version}_amd64.deb
zip=$package_dir/halvix-agent-$version-windows-x86_64.zip
if [ ! -f "$deb" ]; then
  echo "SKIP: no $deb (make package builds it)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}
# expect_same WHAT WANT GOT: whole texts, with a diff when they differ.
expect_same() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
  fi
}

# --- the data: every entry with its mode and owner ----------------------------------------
expect_same "file list" \
"drwxr-xr-x root/root ./
drwxr-xr-x root/root ./etc/
drwx------ root/root ./etc/halvix/
-rw-r--r-- root/root ./etc/halvix/agent.conf.example
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/sbin/
-rwxr-xr-x root/root ./usr/sbin/halvix-agent
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man8/
-rw-r--r-- root/root ./usr/share/man/man8/halvix-agent.8.gz" \
  "$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')"

# --- the control part ---------------------------------------------------------------------
dpkg-deb -e "$deb" "$work/control"
expect_same "control files" \
"-rw-r--r-- conffiles
-rw-r--r-- control
-rwxr-xr-x postinst
-rwxr-xr-x postrm
-rwxr-xr-x prerm" \
  "$(cd "$work/control" && find . -mindepth 1 -printf '%M %P\n' | sort -k2)"
expect_same "conffiles" "/etc/halvix/agent.conf.example" "$(cat "$work/control/conffiles")"
for script in postinst prerm postrm; do
  cmp -s "$source_dir/packaging/debian/$script" "$work/control/$script" ||
    fail "$script differs from packaging/debian/$script"
  sh -n "$work/control/$script" || fail "$script is not valid sh"
done
# The service is the administrator's to start: no maintainer script may start or enable it.
if sed '/^[[:space:]]*#/d' "$work/control"/{postinst,prerm,postrm} |
     grep -E 'systemctl +(start|restart|enable)|service +install|deb-systemd-invoke' >&2; then
  fail "a maintainer script starts or enables the service"
fi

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
Section: admin
Priority: optional
Description: unattended infrastructure-inventory agent" \
  "$(dpkg-deb -f "$deb" | sed -e '/^ /d' -e 's/^Depends: .*/Depends: DEPENDS/')"
# The versions are the build machine's symbol versions; the packages are the agent's libraries.
expect_same "Depends packages" "libc6 libgcc-s1 libssl3 libstdc++6" \
  "$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *\([^ ]*\).*/\1/' | sort | tr '\n' ' ' |
     sed 's/ $//')"
dpkg-deb -f "$deb" Depends | grep -Eq '^([a-z0-9.+-]+ \(>= [^)]+\)(, |$))+$' ||
  fail "Depends is not a list of versioned packages: $(dpkg-deb -f "$deb" Depends)"

# --- the contents -------------------------------------------------------------------------
binary=$work/root/usr/sbin/halvix-agent
file -b "$binary" | grep -q 'ELF 64-bit LSB pie executable, x86-64.*, stripped$' ||
  fail "the binary is not a stripped x86-64 executable: $(file -b "$binary")"
warnings=$(zcat "$work/root/usr/share/man/man8/halvix-agent.8.gz" |
  LC_ALL=C.UTF-8 MANWIDTH=80 groff -man -Tutf8 -ww -z 2>&1)
expect_same "man page warnings" "" "$warnings"
cmp -s <(zcat "$work/root/usr/share/man/man8/halvix-agent.8.gz") "$source_dir/packaging/halvix-agent.8" ||
  fail "the man page differs from packaging/halvix-agent.8"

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

# The shipped example is what `configure` writes with every collector.
(cd "$work/run" && "$source_dir/scripts/isolated.sh" "$work/state" "$binary" configure \
   --snipeit 1 --proxmox 1 --vmware 1 >"$work/out" 2>"$work/err") ||
  fail "configure failed: $(cat "$work/err")"
cmp -s "$work/state/etc-halvix/agent.conf" "$work/root/etc/halvix/agent.conf.example" ||
  fail "the example differs from what configure writes"

# --- the Windows zip ----------------------------------------------------------------------
if [ ! -f "$zip" ]; then
  fail "no $zip"
else
  expect_same "zip entries" \
"halvix-agent.exe
agent.conf.example
README.txt" \
    "$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")"
  mkdir -p "$work/zip"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/zip"
  cmp -s "$work/zip/halvix-agent.exe" "$windows_exe" || fail "the zip's exe is not $windows_exe"
  cmp -s "$work/zip/agent.conf.example" "$work/root/etc/halvix/agent.conf.example" ||
    fail "the zip's example differs from the .deb's"
  cmp -s "$work/zip/README.txt" "$source_dir/packaging/windows/README.txt" ||
    fail "the zip's README.txt differs from packaging/windows/README.txt"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages OK: $(basename "$deb"), $(basename "$zip")"
