# shellcheck shell=bash disable=SC2154
# Helpers shared by the soak runs: starting the stand-ins, a virtual display and Ringside,
# and stopping everything a run started, by process id. Sourced, not run.

soak_pids=()
soak_stop_all() {
    local i
    for ((i = ${#soak_pids[@]} - 1; i >= 0; i--)); do
        kill "${soak_pids[i]}" 2>/dev/null || true
    done
    for ((i = ${#soak_pids[@]} - 1; i >= 0; i--)); do
        wait "${soak_pids[i]}" 2>/dev/null || true
    done
    soak_pids=()
}

say() { echo "soak: $*"; }
die() {
    echo "soak: $*" >&2
    exit 1
}

# Waits up to 20 s for a line in a file; fails when the process writing it ends first.
# Looks every 10 ms, so that the moment it returns is the moment the line came, give or take.
wait_for() {
    local file=$1 text=$2 pid=$3 tries=0
    until grep -q -- "$text" "$file" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || return 1
        ((++tries < 2000)) || return 1
        sleep 0.01
    done
}

# Takes a process that has ended off the list of those to stop.
forget_pid() {
    local i
    for i in "${!soak_pids[@]}"; do
        [ "${soak_pids[i]}" != "$1" ] || unset 'soak_pids[i]'
    done
    soak_pids=("${soak_pids[@]}")
}

# Milliseconds since the epoch.
now_ms() { date +%s%3N; }

# The stand-in statistics service on 127.0.0.1:4665, logging to $1; its database stays in the
# run's folder (a restarted service finds its series again), its pages on a free port.
start_statsd() {
    local log=$1
    : >"$log"
    "$bin/ringside-statsd" --log "$log" --database "$out/series.sqlite" --http-port 0 \
        >/dev/null 2>"$log.err" &
    soak_pids+=($!)
    statsd_pid=$!
    wait_for "$log" '"listening"' "$statsd_pid" || die "the statistics service did not start (port 4665 taken?)"
}

# A virtual display; exports DISPLAY.
start_display() {
    local file=$out/.display
    : >"$file"
    Xvfb -displayfd 5 -screen 0 1600x1200x24 -nolisten tcp 5>"$file" 2>"$out/xvfb.err" &
    soak_pids+=($!)
    wait_for "$file" '[0-9]' "$!" || die "the virtual display did not start"
    export DISPLAY=:$(tr -dc 0-9 <"$file")
    rm -f "$file"
}

# Ringside on the display, from the build directory where its pictures are; logs to $1.
start_ringside() {
    local log=$1
    (cd "$build" && exec env -u QT_QPA_PLATFORM ./bin/ringside >"$log" 2>&1) &
    soak_pids+=($!)
    ringside_pid=$!
    # Up once its query server answers.
    local tries=0
    until [ -n "$("$bin/ringside-query" menu 2>/dev/null)" ]; do
        kill -0 "$ringside_pid" 2>/dev/null || die "Ringside ended: $(tail -n 3 "$log")"
        ((++tries < 200)) || die "Ringside's query server does not answer"
        sleep 0.1
    done
}

# Resident memory of a process in kB.
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# The stand-in emulator in lockstep mode, playing the demo series a step at a time: its
# commands go to file descriptor 7, its answers to $out/emulator-$emulator_pid.log. The copy
# of the binary under a name of this run's own is what Ringside looks for.
start_lockstep_emulator() {
    local fifo=$out/emulator.in
    rm -f "$fifo"
    mkfifo "$fifo"
    "$out/soak-emulator" --lockstep --scenario "$build/scenarios/demo.scenario" <"$fifo" \
        >"$out/emulator.log" 2>&1 &
    emulator_pid=$!
    soak_pids+=($!)
    exec 7>"$fifo"
    rm -f "$fifo"
}

# Sends one command to the lockstep emulator and waits for its answer.
emulator_command() {
    local before
    before=$(wc -l <"$out/emulator.log")
    echo "$*" >&7
    local tries=0
    until (($(wc -l <"$out/emulator.log") > before)); do
        ((++tries < 500)) || die "the emulator did not answer $*"
        sleep 0.01
    done
}

prepare_emulator_copy() {
    cp "$bin/dolphin-emu" "$out/soak-emulator"
    export RINGSIDE_EMULATOR_NAMES=soak-emulator
}

# Ringside's answer to one query token.
query() { "$bin/ringside-query" "$@" 2>/dev/null || true; }
