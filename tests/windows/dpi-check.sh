#!/usr/bin/env bash
# The Windows program at the scalings of usual screens: under Wine, in a fresh prefix on a
# virtual display of its own, ringside.exe is started at 96, 120, 144 and 192 dpi (Wine's
# LogPixels, what Windows' 100, 125, 150 and 200 % set). Its window must grow with the scale,
# within a few pixels of the 96-dpi window times the scale. A picture of each goes to
# OUTDIR/wine-dpi-DPI.png, to look at.
#   tests/windows/dpi-check.sh BINDIR OUTDIR
set -uo pipefail

bin=$(realpath "${1:?usage: dpi-check.sh BINDIR OUTDIR}")
out=$(realpath "${2:?usage: dpi-check.sh BINDIR OUTDIR}")

failures=0
fail() {
    echo "dpi-check: FAIL: $*"
    failures=$((failures + 1))
}

export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/ringside-dpi-XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# Only the window is wanted: no feed port, and the query port is the test's (ctest's lock).
export RINGSIDE_FEED_LISTEN=off
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

exec 3>"$WINEPREFIX.display"
Xvfb -displayfd 3 -screen 0 2400x1800x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 300); do
    [ -s "$WINEPREFIX.display" ] && break
    sleep 0.1
done
DISPLAY=":$(tr -d '\n' <"$WINEPREFIX.display")"
rm -f "$WINEPREFIX.display"
export DISPLAY
[ "$DISPLAY" != ":" ] || { fail "Xvfb did not start"; exit 1; }
wineboot --init </dev/null >/dev/null 2>&1 || { fail "wineboot"; exit 1; }
timeout 120 wineserver -w

# Shows the window at $1 dpi; prints its width and height.
window_at() {
    local dpi=$1 window= WIDTH= HEIGHT= X= Y=
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
        </dev/null >/dev/null 2>&1
    (cd "$bin" && exec wine ringside.exe </dev/null >/dev/null 2>&1) &
    program_pid=$!
    for _ in $(seq 600); do
        window=$(timeout 10 xdotool search --onlyvisible --name '^ringside$' 2>/dev/null | head -1)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        fail "no window at $dpi dpi"
    else
        sleep 2 # the first paint
        eval "$(xdotool getwindowgeometry --shell "$window")"
        import -display "$DISPLAY" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" \
            "$out/wine-dpi-$dpi.png"
        echo "$WIDTH $HEIGHT"
    fi
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    program_pid=
    timeout 60 wineserver -w
}

read -r base_width base_height < <(window_at 96)
echo "dpi-check: 96 dpi: ${base_width}x${base_height}"
[ -n "${base_width:-}" ] || exit 1
for dpi in 120 144 192; do
    read -r width height < <(window_at "$dpi")
    echo "dpi-check: $dpi dpi: ${width:-?}x${height:-?}"
    [ -n "${width:-}" ] || continue
    # The window's width follows its contents; its height Qt's first guess, capped by the
    # screen, so only the width must scale exactly.
    want=$((base_width * dpi / 96))
    if ((width < want - 3 || width > want + 3)); then
        fail "$dpi dpi: the window is $width wide, not about $want"
    fi
    ((height >= base_height)) || fail "$dpi dpi: the window is lower than at 96 dpi"
done

((failures == 0)) && echo "dpi-check: ok: the window scales with the screen"
exit $((failures > 0))
