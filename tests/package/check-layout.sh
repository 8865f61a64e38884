#!/usr/bin/env bash
# tests/package/check-layout.sh BUILD_DIR
# Makes the Debian package from the built tree (cpack, into a temporary folder), unpacks it
# with dpkg-deb -x into a temporary root and checks what a user gets: the programs, the
# pictures, the overlay pages, the desktop entry, icon, AppStream file, manual pages, the
# service unit, the maintainer scripts and the dependencies; that the unpacked program,
# started from a folder without images/, moves to its own data folder; and that lintian
# reports no error.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
expect_file() { [ -f "$root/$1" ] || fail "missing file /$1"; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/ringside_*_amd64.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "FAIL: no ringside_VERSION_amd64.deb"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "ringside_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"

root=$work/root
dpkg-deb -x "$deb" "$root"

# Everything under /usr, nothing in /usr/local.
others=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$others" ] || fail "outside /usr: $others"
[ ! -e "$root/usr/local" ] || fail "files in /usr/local"

for program in ringside ringside-statsd ringside-query ringside-replay; do
    [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not an executable"
    answer=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --version 2>/dev/null || true)
    [ "$answer" = "$program $version" ] || fail "$program --version says '$answer'"
    page=usr/share/man/man1/$program.1.gz
    expect_file "$page"
    if [ -f "$root/$page" ]; then
        zcat "$root/$page" | grep -q "^\.TH \"\?$(echo "$program" | tr a-z A-Z)" ||
            fail "$page is no manual page"
        zcat "$root/$page" | grep -qF -- '\-\-version' || fail "$page lacks the options"
    fi
done

# The pictures: the same files the build drew.
(cd "$build/images" && find . -name '*.png' | sort) >"$work/drawn"
(cd "$root/usr/share/ringside/images" 2>/dev/null && find . -name '*.png' | sort) >"$work/packed"
[ -s "$work/drawn" ] || fail "the build drew no pictures"
diff -u "$work/drawn" "$work/packed" >/dev/null || fail "packed pictures differ from the drawn ones"
for picture in ui/logo.png ui/pattern.png characters/Empty.png stages/Unknown.png; do
    expect_file "usr/share/ringside/images/$picture"
done
[ ! -e "$root/usr/share/ringside/images/.drawn" ] || fail "the build's stamp is packed"
# The overlay pages: every file of overlays/, unchanged, and the three pages among them.
(cd "$source_dir/overlays" && find . -type f | sort) >"$work/overlays"
(cd "$root/usr/share/ringside/overlays" 2>/dev/null && find . -type f | sort) >"$work/packed-overlays"
diff -u "$work/overlays" "$work/packed-overlays" >/dev/null || fail "packed overlays differ from overlays/"
for page in scoreboard.html player.html rivalry.html feed.js; do
    expect_file "usr/share/ringside/overlays/$page"
    [ ! -f "$root/usr/share/ringside/overlays/$page" ] ||
        cmp -s "$source_dir/overlays/$page" "$root/usr/share/ringside/overlays/$page" ||
        fail "overlays/$page is packed changed"
done

expect_file usr/share/applications/ringside.desktop
grep -qx 'Exec=ringside' "$root/usr/share/applications/ringside.desktop" || fail "desktop Exec"
grep -qx 'Icon=ringside' "$root/usr/share/applications/ringside.desktop" || fail "desktop Icon"
for size in 48 64 128 256; do
    expect_file "usr/share/icons/hicolor/${size}x${size}/apps/ringside.png"
done
expect_file usr/share/metainfo/ringside.metainfo.xml
expect_file usr/share/doc/ringside/copyright
expect_file usr/share/doc/ringside/changelog.gz

unit=usr/lib/systemd/user/ringside-statsd.service
expect_file "$unit"
if [ -f "$root/$unit" ]; then
    exec_start=$(sed -n 's/^ExecStart=//p' "$root/$unit")
    [ "${exec_start%% *}" = /usr/bin/ringside-statsd ] || fail "ExecStart=$exec_start"
fi

# Control: linked libraries found by dpkg-shlibdeps, and the maintainer scripts.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt5widgets5 libqt5network5 libc6 libcap2-bin; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
done
grep -q 'setcap cap_sys_ptrace=eip "\$program"' "$work/control/postinst" || fail "postinst setcap"
grep -q '^program=/usr/bin/ringside$' "$work/control/postinst" || fail "postinst program"
grep -q 'setcap -r' "$work/control/postinst" || fail "postinst does not say how to undo"
sh -n "$work/control/postinst" && sh -n "$work/control/postrm" || fail "script syntax"

# Started from a folder without images/, the unpacked program works in its own data folder:
# the relative path from bin/ holds wherever the install lies.
# Its own runtime folder: a Ringside running elsewhere for this user is not the one checked.
mkdir "$work/empty"
mkdir -m 700 "$work/runtime"
(cd "$work/empty" && RINGSIDE_EMULATOR_NAMES=no-such-emulator QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$work/runtime" exec "$root/usr/bin/ringside" >"$work/ringside.log" 2>&1) &
pids+=($!)
expected=$(cd "$root/usr/share/ringside" && pwd -P)
cwd=""
for _ in $(seq 50); do
    cwd=$(readlink "/proc/${pids[0]}/cwd" 2>/dev/null || true)
    [ "$cwd" = "$expected" ] && break
    sleep 0.1
done
[ "$cwd" = "$expected" ] || fail "ringside works in '$cwd', not in $expected"
kill -0 "${pids[0]}" 2>/dev/null || fail "ringside ended: $(cat "$work/ringside.log")"

if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
    grep -v 'running with root privileges' "$work/lintian.log" || true
    ! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors"
else
    echo "lintian is not installed: not run"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "package layout: all checks passed ($(basename "$deb"))"
