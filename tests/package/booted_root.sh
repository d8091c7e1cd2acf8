# Boots systemd as the init of a throw-away root, so that the package's maintainer scripts and
# its unit run against a real service manager without touching the machine. Sourced by the
# package test; bash only.
#
# The root is an overlay of the machine's / whose changes go to a tmpfs, made the root of its
# own mount namespace; it has its own PID, mount, UTS, IPC, cgroup and network namespaces
# (loopback only), its own /dev (null, zero,
# full, random, urandom, tty, a private devpts; the console is /dev/null) and /run and /tmp.
# Everything is mounted inside the root's own mount namespace, so it all goes when the root ends.
# It boots booted-root.target, which pulls in only the journal, so none of the machine's own
# services start. Needs root and a cgroup tree it may write.
#
#   boot_root WORK [FOLDER...]  boots, FOLDERs seen inside at their own paths; sets ROOT_PID
#                   (the root's PID 1 as the machine sees it)
#   in_root CMD...  runs CMD inside the root (all its namespaces, its / and /)
#   stop_root       ends the root and removes what boot_root made

ROOT_PID=
ROOT_UNSHARE_PID=
ROOT_WORK=
ROOT_CGROUPS=()

in_root() { nsenter -t "$ROOT_PID" -a -r -w "$@"; }

boot_root() {
  ROOT_WORK=$1
  shift
  local name hierarchy
  mkdir -p "$ROOT_WORK/top"
  # Runs as the namespaces' first process: every mount is the namespace's own and goes with it.
  cat >"$ROOT_WORK/init.sh" <<'INIT'
#!/bin/bash
set -e
top=$1
root=$top/root
mount -t tmpfs -o mode=0755 tmpfs "$top"
mkdir -p "$top/upper" "$top/work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$root"
# Only the journal: the machine's own services stay out.
cat >"$root/etc/systemd/system/booted-root.target" <<'UNIT'
[Unit]
Description=Throw-away root for the package test
Wants=systemd-journald.service systemd-journald.socket
AllowIsolate=yes
UNIT
ip link set lo up
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs -o mode=0755,nosuid tmpfs "$root/dev"
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
touch "$root/dev/console"
mount --bind /dev/null "$root/dev/console"
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
# Folders of the machine the root must see where they are, whatever file system or private
# /tmp they sit on (the overlay shows only /'s own file system).
shift
for folder in "$@"; do
  mkdir -p "$root$folder"
  mount --rbind "$folder" "$root$folder"
done
echo booted-root >"$root/etc/hostname"
# The root becomes the namespace's own root (pivot_root, not chroot): a process in a chroot may
# not make user namespaces, which units with PrivateUsers= need, and the paths the kernel
# shows (/proc/PID/fd) are then the root's own.
cd "$root"
mkdir -p .old-root
pivot_root . .old-root
umount -l /.old-root
rmdir /.old-root
exec /usr/bin/env -i container=booted-root \
  /lib/systemd/systemd --system --unit=booted-root.target --log-target=journal
INIT
  chmod +x "$ROOT_WORK/init.sh"
  # A cgroup of its own in every hierarchy, which the root's cgroup namespace then starts from.
  name=halvix-package-test-$$
  ROOT_CGROUPS=()
  for hierarchy in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
    if [ -w "$hierarchy" ] && [ -e "$hierarchy/cgroup.procs" ] &&
       mkdir "$hierarchy/$name" 2>/dev/null; then
      ROOT_CGROUPS+=("$hierarchy/$name")
    fi
  done
  (
    for group in "${ROOT_CGROUPS[@]}"; do echo "$BASHPID" >"$group/cgroup.procs"; done
    exec unshare --pid --fork --mount --propagation private --cgroup --uts --ipc --net \
      "$ROOT_WORK/init.sh" "$ROOT_WORK/top" "$@"
  ) >"$ROOT_WORK/init.log" 2>&1 &
  ROOT_UNSHARE_PID=$!
  local i state
  for i in $(seq 100); do
    ROOT_PID=$(pgrep -P "$ROOT_UNSHARE_PID" -x systemd || true)
    [ -n "$ROOT_PID" ] && break
    sleep 0.1
  done
  [ -n "$ROOT_PID" ] || { cat "$ROOT_WORK/init.log" >&2; return 1; }
  for i in $(seq 300); do
    state=$(in_root systemctl is-system-running 2>/dev/null || true)
    case "$state" in running | degraded) return 0 ;; esac
    sleep 0.1
  done
  echo "the root did not finish booting: ${state:-no answer}" >&2
  return 1
}

stop_root() {
  if [ -n "$ROOT_PID" ]; then
    kill -KILL "$ROOT_PID" 2>/dev/null || true
    while kill -0 "$ROOT_PID" 2>/dev/null; do sleep 0.1; done
    ROOT_PID=
  fi
  if [ -n "$ROOT_UNSHARE_PID" ]; then
    wait "$ROOT_UNSHARE_PID" 2>/dev/null || true
    ROOT_UNSHARE_PID=
  fi
  local group
  for group in "${ROOT_CGROUPS[@]}"; do
    # Children first; the kernel empties them as their processes end.
    find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
  ROOT_CGROUPS=()
}
