#!/usr/bin/env bash
# tests/package/install-check.sh DEB   (run by scripts/package --check, as root)
#
# Installs the package for real with dpkg -i, checks what it set up, starts Ringside as a
# member of the group "ringside" from a folder without images/ on a virtual display (Xvfb)
# and keeps a screenshot, starts the statistics service the way its user unit does, then
# purges the package and checks that nothing is left behind: no file, no group, no
# statoverride. Meant for a throwaway machine (CI); on a kept machine it refuses to run when
# a ringside package or group is already there, and it purges what it installed even when a
# check fails. Prints the screenshot's path.
set -euo pipefail
deb=$(realpath "$1")
out_dir=$(cd "$(dirname "$deb")" && pwd)
screenshot=$out_dir/package-screenshot.png

[ "$(id -u)" -eq 0 ] || { echo "install-check: run as root" >&2; exit 1; }
if dpkg-query -W -f='${Status}' ringside 2>/dev/null | grep -qv 'not-installed'; then
    echo "install-check: a ringside package is installed already; remove it first" >&2
    exit 1
fi
if getent group ringside >/dev/null || [ -e /usr/bin/ringside ]; then
    echo "install-check: a ringside group or /usr/bin/ringside exists already" >&2
    exit 1
fi

work=$(mktemp -d)
chmod 755 "$work"
pids=()
installed=false
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
stop_started() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
cleanup() {
    stop_started
    if $installed; then dpkg --purge ringside >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# What the machine holds before: every path with its mode and owner. dpkg's and apt's own
# books change with any install and are checked through dpkg-query instead.
snapshot() {
    find /usr /etc /opt /var/lib /srv -xdev \
        \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /etc/ld.so.cache \) -prune \
        -o -printf '%p %m %u %g\n' 2>/dev/null | sort
}
snapshot >"$work/before"
cp /etc/group "$work/group.before"

echo "== dpkg -i"
dpkg -i "$deb" | tee "$work/dpkg-i.log"
installed=true

echo "== what the package set up"
program=/usr/bin/ringside
getcap "$program" | grep -q 'cap_sys_ptrace[=+]eip' || fail "no ptrace capability: $(getcap "$program")"
[ "$(stat -c '%a %U %G' "$program")" = "754 root ringside" ] ||
    fail "mode and owner: $(stat -c '%a %U %G' "$program")"
dpkg-statoverride --list "$program" >/dev/null || fail "no statoverride for $program"
grep -q 'setcap -r' "$work/dpkg-i.log" || fail "postinst does not say how to undo the capability"
for page in ringside ringside-statsd ringside-query ringside-replay; do
    man -w "$page" >/dev/null 2>&1 || fail "man $page not found"
done
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate /usr/share/applications/ringside.desktop || fail "desktop entry"
fi
[ -f /usr/share/icons/hicolor/256x256/apps/ringside.png ] || fail "no icon"

unit=/usr/lib/systemd/user/ringside-statsd.service
runtime=$work/runtime
mkdir -m 700 "$runtime"
XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify "$unit" || fail "systemd-analyze verify"

# Who may run it, checked by runuser, which drops root's rights the way a login does.
gid=$(getent group ringside | cut -d: -f3)
if runuser -u nobody -g nogroup -- "$program" --version >/dev/null 2>&1; then
    fail "a user outside the group ringside may run $program"
fi
[ "$(runuser -u nobody -g nogroup -G ringside -- "$program" --version)" = \
    "ringside $(dpkg-deb -f "$deb" Version)" ] || fail "a member of the group cannot run $program"
# The same users for the runs below; setpriv execs in place, so the pid is the program's.
as_member=(setpriv --reuid=nobody --regid=nogroup --groups="$gid")
as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

echo "== Ringside on a virtual display, started from a folder without images/"
mkdir "$work/empty" "$work/home"
chown nobody "$work/empty" "$work/home" "$runtime"
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=""
for _ in $(seq 100); do
    read -r -t 0.1 display <&3 || true
    [ -n "$display" ] && break
done
exec 3<&-
[ -n "$display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; exit 1; }

(cd "$work/empty" && exec env -i PATH=/usr/bin:/bin HOME="$work/home" \
    XDG_RUNTIME_DIR="$runtime" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    RINGSIDE_STATS_HOST=127.0.0.1 "${as_member[@]}" "$program" >"$work/ringside.log" 2>&1) &
ringside_pid=$!
pids+=($ringside_pid)
sleep 4
kill -0 "$ringside_pid" 2>/dev/null || fail "ringside ended: $(cat "$work/ringside.log")"
# The process behind the subshell's exec chain: env, setpriv and the program are one process.
[ "$(readlink "/proc/$ringside_pid/cwd")" = /usr/share/ringside ] ||
    fail "ringside works in $(readlink "/proc/$ringside_pid/cwd")"
grep -q '^CapEff:.*' "/proc/$ringside_pid/status" &&
    (($(printf '%d' "0x$(sed -n 's/^CapEff:\s*//p' "/proc/$ringside_pid/status")") & (1 << 19))) ||
    fail "ringside runs without the ptrace capability"
import -display ":$display" -window root "$screenshot"
# The header's pattern is drawn on #303030, a colour nothing else in the window has: many
# such pixels mean that the pictures were found.
pattern_pixels=$(convert "$screenshot" -fill black +opaque '#303030' -fill white -opaque '#303030' \
    -format '%[fx:int(mean*w*h+0.5)]' info:)
((pattern_pixels > 20000)) || fail "no header pattern on the screen ($pattern_pixels pixels)"
echo "screenshot: $screenshot ($pattern_pixels pattern pixels)"
stop_started

echo "== the service, started as its user unit starts it"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a command <<<"$exec_start"
(cd "$work/home" && exec env -i PATH=/usr/bin:/bin HOME="$work/home" \
    XDG_RUNTIME_DIR="$runtime" "${as_other[@]}" "${command[@]}" >"$work/statsd.log" 2>&1) &
pids+=($!)
for _ in $(seq 50); do
    grep -q '"event":"listening"' "$work/statsd.log" && break
    sleep 0.1
done
grep -q '"event":"listening"' "$work/statsd.log" || fail "the service does not listen: $(cat "$work/statsd.log")"
if exec 4<>/dev/tcp/127.0.0.1/4665; then
    read -r -t 5 first <&4 || true
    read -r -t 5 id <&4 || true
    exec 4<&-
    [ "$first" = id ] && [[ $id =~ ^[A-Za-z0-9]{8}$ ]] || fail "the service greets with '$first' '$id'"
else
    fail "cannot connect to the service"
fi
stop_started

echo "== dpkg --purge"
dpkg --purge ringside
installed=false
dpkg-query -W ringside >/dev/null 2>&1 && fail "dpkg still knows ringside"
getent group ringside >/dev/null && fail "the group ringside is left"
dpkg-statoverride --list /usr/bin/ringside >/dev/null 2>&1 && fail "the statoverride is left"
cmp -s /etc/group "$work/group.before" || fail "/etc/group changed"
snapshot >"$work/after"
# Paths that came or went meanwhile; a path another package owns came from another install
# on this machine, not from this one.
comm -3 "$work/before" "$work/after" | sed 's/^\t//' | while read -r path _; do
    dpkg-query -S "$path" >/dev/null 2>&1 || echo "$path"
done >"$work/left"
if [ -s "$work/left" ]; then
    fail "left behind or changed:"
    cat "$work/left"
fi

if ((failures)); then
    echo "install-check: $failures failure(s)"
    exit 1
fi
echo "install-check: installed, ran and purged without a trace"
