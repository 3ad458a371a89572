#!/usr/bin/env bash
# Runs the user unit under a real systemd user manager of an unprivileged account (nobody),
# which cannot create user namespaces, and asks the started connector for its status over the
# loopback interface as that account. Needs root: the manager gets a mount namespace of its own
# (where /run/systemd/system marks systemd as running) and a delegated cgroup, as user@.service
# would give it.
# Usage: scripts/test-user-unit.sh <unit file> <program>
set -euo pipefail

unit=$(realpath "${1:?usage: $0 <unit file> <program>}")
program=$(realpath "${2:?usage: $0 <unit file> <program>}")
account=nobody

die() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || {
  echo "skipped: a user manager for another account takes root"
  exit 0
}
[ -x /usr/lib/systemd/systemd ] || die "systemd is not installed"

if [ "${KESTROW_IN_UNIT_NAMESPACE:-}" != 1 ]; then
  exec env KESTROW_IN_UNIT_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d)
chmod 755 "$work"
cgroup=kestrow-unit-test-$$
manager=""
cleanup() {
  local status=$?
  if [ -n "$manager" ]; then
    kill "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
  fi
  for h in systemd unified; do
    [ -d "/sys/fs/cgroup/$h/$cgroup" ] || continue
    # Whatever is left in the subtree goes first, deepest cgroups before their parents.
    find "/sys/fs/cgroup/$h/$cgroup" -name cgroup.procs -exec cat {} + 2>/dev/null |
      xargs -r kill -KILL 2>/dev/null || true
    sleep 0.2
    find "/sys/fs/cgroup/$h/$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

home="$work/home"
runtime="$work/runtime"
port=$((20000 + RANDOM % 40000))
mkdir -p "$home/.config/systemd/user" "$runtime"
cp "$program" "$work/kestrow"
chmod 755 "$work/kestrow"
# The packaged unit as it is, but for the program's path and a free port.
sed -e "s|^ExecStart=.*|ExecStart=$work/kestrow|" "$unit" >"$home/.config/systemd/user/kestrow.service"
mkdir -p "$home/.config/systemd/user/kestrow.service.d"
printf '[Service]\nEnvironment=KESTROW_PORT=%s\n' "$port" \
  >"$home/.config/systemd/user/kestrow.service.d/port.conf"
chown -R "$account" "$home" "$runtime"
chmod 700 "$runtime"

as_user() {
  runuser -u "$account" -- env HOME="$home" XDG_RUNTIME_DIR="$runtime" "$@"
}

# systemd runs only where it finds itself booted; the marker lives in this mount namespace only.
mount -t tmpfs -o mode=755 tmpfs /run/systemd
mkdir /run/systemd/system
# A cgroup of its own, delegated to the account, on every hierarchy systemd keeps.
for h in systemd unified; do
  [ -d "/sys/fs/cgroup/$h" ] || continue
  mkdir "/sys/fs/cgroup/$h/$cgroup"
  chown -R "$account" "/sys/fs/cgroup/$h/$cgroup"
done
sh -c 'for h in systemd unified; do
         [ -d "/sys/fs/cgroup/$h/$0" ] && echo $$ >"/sys/fs/cgroup/$h/$0/cgroup.procs"
       done
       exec "$@"' "$cgroup" runuser -u "$account" -- env HOME="$home" XDG_RUNTIME_DIR="$runtime" \
  /usr/lib/systemd/systemd --user --unit=basic.target --log-target=console \
  >"$work/manager.log" 2>&1 &
manager=$!
for _ in $(seq 100); do
  [ -S "$runtime/systemd/private" ] && break
  sleep 0.1
done
[ -S "$runtime/systemd/private" ] || {
  cat "$work/manager.log"
  die "the user manager did not start"
}

echo "== unit: systemctl --user start kestrow (as $account)"
as_user systemctl --user start kestrow || true
answer=""
for _ in $(seq 50); do
  answer=$(as_user curl -fsS --max-time 2 "http://127.0.0.1:$port/api/local/status" 2>/dev/null) &&
    break
  sleep 0.2
done
as_user systemctl --user --no-pager status kestrow || true
[[ "$answer" == *'"version":"0.2.0"'* ]] || die "no status from the unit's connector: '$answer'"
echo "status: $answer"
state=$(as_user systemctl --user show kestrow -p ActiveState -p NRestarts)
[ "$state" = $'NRestarts=0\nActiveState=active' ] || die "unit state: $state"
# The hardening that every user manager can apply is in force.
pid=$(as_user systemctl --user show kestrow -p MainPID --value)
grep -q '^NoNewPrivs:[[:space:]]*1$' "/proc/$pid/status" || die "no NoNewPrivileges"
grep -q '^Seccomp:[[:space:]]*2$' "/proc/$pid/status" || die "no system call filter"
as_user systemctl --user stop kestrow
echo "== unit: started and answered under a user manager without user namespaces"
