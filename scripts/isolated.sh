#!/usr/bin/env bash
# Runs a command in a private mount namespace in which the agent's fixed locations are folders
# of STATE_DIR, so the real machine's /etc/halvix, /var/lib/halvix and /etc/systemd/system are
# never read or written:
#   STATE_DIR/etc-halvix      -> /etc/halvix
#   STATE_DIR/var-lib-halvix  -> /var/lib/halvix
#   STATE_DIR/systemd-system  -> /etc/systemd/system
# /etc and /var/lib are overlaid (changes go to STATE_DIR/.overlay) only so that the mount points
# can exist without creating anything on the real machine.
# Usage: scripts/isolated.sh STATE_DIR COMMAND [ARGS...]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 STATE_DIR COMMAND [ARGS...]" >&2
  exit 2
fi
state=$(realpath -m "$1")
shift
mkdir -p "$state"/etc-halvix "$state"/var-lib-halvix "$state"/systemd-system \
         "$state"/.overlay/etc-upper "$state"/.overlay/etc-work \
         "$state"/.overlay/lib-upper "$state"/.overlay/lib-work
unshare_flags=(--mount --propagation private)
[ "$(id -u)" -eq 0 ] || unshare_flags=(--user --map-root-user "${unshare_flags[@]}")
exec unshare "${unshare_flags[@]}" -- /bin/sh -c '
  set -e
  state=$1; shift
  mount -t overlay overlay \
    -o "lowerdir=/etc,upperdir=$state/.overlay/etc-upper,workdir=$state/.overlay/etc-work" /etc
  mount -t overlay overlay \
    -o "lowerdir=/var/lib,upperdir=$state/.overlay/lib-upper,workdir=$state/.overlay/lib-work" /var/lib
  mkdir -p /etc/halvix /var/lib/halvix /etc/systemd/system
  mount --bind "$state/etc-halvix" /etc/halvix
  mount --bind "$state/var-lib-halvix" /var/lib/halvix
  mount --bind "$state/systemd-system" /etc/systemd/system
  exec "$@"
' isolated "$state" "$@"
