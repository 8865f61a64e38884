#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine in a fresh prefix on a virtual
# display (Xvfb): a silent install (/S) into Program Files with its Start menu entry and its
# entry in the list of programs; the installed program started from another folder, where it
# must find its pictures beside itself (a screenshot goes to build/windows-installed.png);
# while it runs, the installer and the uninstaller refuse to start and change nothing; then a
# silent uninstall, after which no file, folder or registry entry of Ringside is left.
#   tests/windows/installer-check.sh SETUP.EXE
set -uo pipefail

setup=$(realpath "${1:?usage: installer-check.sh SETUP.EXE}")
root=$(cd "$(dirname "$0")/../.." && pwd)
shot=$root/build/windows-installed.png

failures=0
fail() {
    echo "installer-check: FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "installer-check: ok: $*"; }

export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/ringside-installer-XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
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

# Waits up to $1 seconds for every process of the prefix to end.
settle() { timeout "$1" wineserver -w; }

exec 3>"$WINEPREFIX.display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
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
settle 120
c=$WINEPREFIX/drive_c
listing() {
    # Wine's own folders change by themselves (caches, logs, its Temp); the rest must not.
    (cd "$c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | sort)
}
listing >"$WINEPREFIX.before"

# Installing
start=$(date +%s%N)
wine "$setup" /S </dev/null >/dev/null 2>&1
settle 120 || fail "the installer did not end"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "installer-check: silent install took $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s"
dir="$c/Program Files/Ringside"
for f in ringside.exe ringside-query.exe ringside-replay.exe README.txt ringside.ini.example \
    LGPL-3.txt GPL-3.txt zstd-LICENSE.txt \
    uninstall.exe images/ui/logo.png images/characters/Fox.png overlays/scoreboard.html; do
    [ -f "$dir/$f" ] || fail "not installed: Program Files/Ringside/$f"
done
[ -e "$c/Program Files (x86)/Ringside" ] && fail "installed into Program Files (x86)"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Ringside"
[ -f "$menu/Ringside.lnk" ] || fail "no Start menu entry"
[ -f "$menu/Uninstall Ringside.lnk" ] || fail "no Start menu entry for the uninstaller"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ringside'
wine reg query "$key" /v UninstallString </dev/null 2>/dev/null | grep -q 'uninstall.exe' ||
    fail "no entry in the list of programs"
((failures == 0)) && pass "installed into Program Files with its Start menu entry"

# The installer, the uninstaller and the installed program show Ringside's icon in every size
# Windows asks for (wrestool and icotool from icoutils read it).
icon_sizes() {
    wrestool --extract --type=14 "$1" 2>/dev/null >"$WINEPREFIX.ico" &&
        icotool --list "$WINEPREFIX.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\).*/\1/p' |
        sort -n | tr '\n' ' '
    rm -f "$WINEPREFIX.ico"
}
for exe in "$setup" "$dir/uninstall.exe" "$dir/ringside.exe"; do
    sizes=$(icon_sizes "$exe")
    [ "$sizes" = "16 20 24 32 40 48 64 256 " ] ||
        fail "$(basename "$exe") has not Ringside's icon (sizes: ${sizes:-none})"
done
((failures == 0)) && pass "the installer, the uninstaller and the program carry Ringside's icon"

# The installed program, started from C:\, finds its pictures beside itself.
version=$(wine "C:\\Program Files\\Ringside\\ringside.exe" --version </dev/null 2>/dev/null | tr -d '\r')
[[ $version == "ringside "* ]] || fail "--version answered \"$version\""
(cd "$c" && exec wine "C:\\Program Files\\Ringside\\ringside.exe" </dev/null >/dev/null 2>&1) &
program_pid=$!
window=
for _ in $(seq 600); do
    window=$(timeout 10 xdotool search --onlyvisible --name '^ringside$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    fail "the installed program shows no window"
else
    sleep 2 # the first paint
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -display "$DISPLAY" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$shot"
    # The logo, the header pattern and the empty-slot pictures make hundreds of colours; a
    # window without its pictures a few dozen.
    colours=$(convert "$shot" -format %k info:)
    if ((colours > 200)); then
        pass "the installed program shows its pictures ($colours colours, $shot)"
    else
        fail "the installed program's window has $colours colours: no pictures? ($shot)"
    fi
fi

# While it runs, installing again and uninstalling are refused (a silent run gives up with
# exit code 2) before anything is written or removed: the read-me taken away stays away, the
# read-me and the key of the list of programs stay. The uninstaller runs in place (_?=, which
# takes no quotes: the folder's short name), so that Wine waits for it.
if [ -n "$window" ]; then
    mv "$dir/README.txt" "$WINEPREFIX.readme"
    wine "$setup" /S </dev/null >/dev/null 2>&1
    code=$?
    ((code == 2)) || fail "the installer, with Ringside running, ended with exit code $code"
    [ -e "$dir/README.txt" ] && fail "the installer installed while Ringside ran"
    mv "$WINEPREFIX.readme" "$dir/README.txt"
    short=$(winepath --short 'C:\Program Files\Ringside' </dev/null 2>/dev/null)
    wine "C:\\Program Files\\Ringside\\uninstall.exe" /S "_?=$short" </dev/null >/dev/null 2>&1
    code=$?
    ((code == 2)) || fail "the uninstaller, with Ringside running, ended with exit code $code"
    [ -f "$dir/README.txt" ] || fail "the uninstaller removed files while Ringside ran"
    wine reg query "$key" /v UninstallString </dev/null >/dev/null 2>&1 ||
        fail "the uninstaller removed the list of programs' entry while Ringside ran"
    ((failures == 0)) && pass "installing and uninstalling refused while Ringside runs"
fi

kill "$program_pid" 2>/dev/null
wait "$program_pid" 2>/dev/null
program_pid=
settle 60

# Uninstalling: the uninstaller copies itself aside and runs from there, so wait for every
# process of the prefix.
wine "C:\\Program Files\\Ringside\\uninstall.exe" /S </dev/null >/dev/null 2>&1
settle 120 || fail "the uninstaller did not end"
[ -e "$dir" ] && fail "left behind: $(cd "$c" && find "Program Files/Ringside" | head -5)"
[ -e "$menu" ] && fail "left behind: the Start menu folder"
wine reg query "$key" </dev/null >/dev/null 2>&1 && fail "left behind: the uninstall key"
settle 60
grep -il ringside "$WINEPREFIX"/*.reg && fail "left behind: registry values naming Ringside"
listing >"$WINEPREFIX.after"
if ! diff "$WINEPREFIX.before" "$WINEPREFIX.after" >"$WINEPREFIX.diff"; then
    fail "files differ after uninstalling:"
    cat "$WINEPREFIX.diff"
fi
rm -f "$WINEPREFIX.before" "$WINEPREFIX.after" "$WINEPREFIX.diff"
((failures == 0)) && pass "uninstalled, nothing left behind"

exit $((failures > 0))
