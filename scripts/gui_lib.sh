# Helpers to run the sample programs in an X display, drive them with keys and
# capture their windows: used by the programs' GUI tests and by the demo.
# Source this file; it sets `set -euo pipefail`. Every wait is a bounded poll
# for a condition, never a fixed delay that a result depends on.

set -euo pipefail

GUI_WAIT=${GUI_WAIT:-90}  # seconds any single condition may take
gui_pids=()
gui_xvfb_pid=""

fail() {
    echo "FAIL: $*" >&2
    for f in "${GUI_WORK:-/nonexistent}"/*.log; do
        [ -f "$f" ] && { echo "---- $f" >&2; tail -n 30 "$f" >&2; }
    done
    exit 1
}

gui_cleanup() {
    local pid
    for pid in "${gui_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$gui_xvfb_pid" ] && kill "$gui_xvfb_pid" 2>/dev/null || true
    if [ -n "${gui_own_work:-}" ] && [ -z "${GUI_KEEP:-}" ]; then rm -rf "$GUI_WORK"; fi
}

# gui_workdir [dir]: $GUI_WORK, where programs run and logs go: the given
# folder, or a fresh one removed at exit (kept when GUI_KEEP is set).
gui_workdir() {
    if [ $# -ge 1 ]; then
        GUI_WORK=$1
        mkdir -p "$GUI_WORK"
    else
        GUI_WORK=$(mktemp -d /tmp/vantrel_gui_XXXXXX)
        gui_own_work=1
    fi
    trap gui_cleanup EXIT
    export XDG_RUNTIME_DIR="$GUI_WORK/.runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# gui_display: an X server of its own for this run. The display number is
# drawn at random from a high range and retried when taken, so parallel runs
# (and anyone using the low numbers) never collide.
gui_display() {
    local attempt n
    for attempt in $(seq 20); do
        n=$((200 + RANDOM % 700))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        # -noreset: the server must survive the moments when no program is connected.
        Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp -noreset 2>"$GUI_WORK/.xvfb.err" &
        gui_xvfb_pid=$!
        export DISPLAY=":$n"
        local deadline=$((SECONDS + GUI_WAIT))
        while kill -0 "$gui_xvfb_pid" 2>/dev/null && ! x_server_answers; do
            [ $SECONDS -lt $deadline ] || fail "the X server on :$n does not answer"
            sleep 0.2
        done
        x_server_answers && return 0
        wait "$gui_xvfb_pid" 2>/dev/null || true
        gui_xvfb_pid=""
    done
    fail "no free X display found"
}

# gui_start: a fresh work folder and an X server of its own (for tests).
gui_start() {
    gui_workdir
    gui_display
}

x_server_answers() { xdotool getmouselocation >/dev/null 2>&1; }

# wait_until <what> <command...>: polls the command until it succeeds.
wait_until() {
    local what=$1
    shift
    local deadline=$((SECONDS + GUI_WAIT))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "timed out waiting for: $what"
        sleep 0.2
    done
}

# start_program <name> <command...>: runs it in $GUI_WORK with its output in
# <name>.out.log and <name>.err.log; its pid is in $last_pid.
start_program() {
    local name=$1
    shift
    (cd "$GUI_WORK" && exec "$@") >"$GUI_WORK/$name.out.log" 2>"$GUI_WORK/$name.err.log" &
    last_pid=$!
    gui_pids+=("$last_pid")
}

# find_window <title>: waits for a visible window with exactly this title and
# prints its id.
find_window() {
    local title=$1 wid="" pattern
    pattern="^$(printf '%s' "$title" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$"
    local deadline=$((SECONDS + GUI_WAIT))
    while true; do
        wid=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
        [ -n "$wid" ] && break
        [ $SECONDS -lt $deadline ] || fail "no window titled '$title'"
        sleep 0.2
    done
    echo "$wid"
}

# press <window> <key...>: focuses the window and types the keys (xdotool names).
press() {
    local wid=$1
    shift
    xdotool windowfocus --sync "$wid" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers "$@"
}

# output_has <name> <text>: the program's standard output holds the text.
output_has() { grep -qF -- "$2" "$GUI_WORK/$1.out.log"; }
wait_output() { wait_until "'$2' from $1" output_has "$1" "$2"; }
output_count() { grep -cF -- "$2" "$GUI_WORK/$1.out.log" || true; }
# output_count_above <program> <text> <n>: the text has appeared more than n
# times (counted afresh at each call, so wait_until can retry it).
output_count_above() { [ "$(output_count "$1" "$2")" -gt "$3" ]; }

# capture <window> <png>
capture() { import -window "$1" "$2" 2>/dev/null; }

# colour_pixels <png> <r> <g> <b> [geometry]: number of pixels of exactly that
# colour, in the whole image or in a part of it (ImageMagick's WxH+X+Y).
colour_pixels() {
    local hex crop=()
    hex=$(printf '#%02X%02X%02X' "$2" "$3" "$4")
    [ $# -ge 5 ] && crop=(-crop "$5" +repage)
    convert "$1" "${crop[@]}" -format %c histogram:info:- 2>/dev/null |
        awk -v hex="$hex" 'index(toupper($0), hex) { sub(":", "", $1); n += $1 } END { print n + 0 }'
}

# window_shows <window> <png> <min> <r> <g> <b>...: a capture of the window
# holds at least <min> pixels of one of the colours.
window_shows() {
    local wid=$1 png=$2 min=$3
    shift 3
    capture "$wid" "$png" || return 1
    while [ $# -ge 3 ]; do
        [ "$(colour_pixels "$png" "$1" "$2" "$3")" -ge "$min" ] && return 0
        shift 3
    done
    return 1
}

# rec_mark_clear <window> <png>: a capture of sync_record_sample's window
# whose right half shows the red REC mark and no live events, so that the mark
# stands out in a snapshot.
rec_mark_clear() {
    capture "$1" "$2" || return 1
    local half
    half=$(($(identify -format %w "$2") / 2))
    [ "$(colour_pixels "$2" 0 255 0 "${half}x100000+${half}+0")" = 0 ] &&
        [ "$(colour_pixels "$2" 255 0 0 "${half}x100000+${half}+0")" -ge 20 ]
}

# A process that has ended (an unreaped child counts as ended).
process_gone() {
    ! kill -0 "$1" 2>/dev/null || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# expect_status <name> <pid> <status>: waits for the program to end and
# checks its exit status.
expect_status() {
    wait_until "$1 to end" process_gone "$2"
    local status=0
    wait "$2" || status=$?
    [ "$status" = "$3" ] || fail "$1 exited with $status, expected $3"
}
