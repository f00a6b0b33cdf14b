#!/usr/bin/env bash
# raw_playback_viewer in a virtual display: its window, events on screen, the
# play, speed, seek and replay keys, and a clean exit on q and on Esc.
# Usage: raw_playback_viewer_gui.sh <raw_playback_viewer> <raw_fixture_writer> <screenshot_dir>
source "$(dirname "$0")/../../../scripts/gui_lib.sh"
viewer=$(realpath "$1")
writer=$(realpath "$2")
shots=$3
mkdir -p "$shots"

gui_start
# Twenty seconds of a bar sweeping across the sensor, starting at 1 s: long
# enough that the file does not end while the keys are tried at high speed.
"$writer" "$GUI_WORK/sweep.raw" moving-edge 1000000 21000000 300000 >/dev/null

start_program viewer "$viewer" sweep.raw
pid=$last_pid
wid=$(find_window "Vantrel RAW Playback")
# White (on) and black (off) events over the grey background.
wait_until "events on screen" window_shows "$wid" "$GUI_WORK/playing.png" 500 255 255 255
wait_until "off events on screen" window_shows "$wid" "$GUI_WORK/playing.png" 500 0 0 0
# The panel: progress fill and the green play state.
wait_until "the progress fill" window_shows "$wid" "$GUI_WORK/playing.png" 10 120 220 80
cp "$GUI_WORK/playing.png" "$shots/raw_playback_viewer.png"
output_has viewer "Event file: sweep.raw" || fail "no 'Event file:' line"
grep -qF "Resolution: 1280 x 720" "$GUI_WORK/viewer.err.log" || fail "no resolution in the log"

# One key at a time: keys that arrive within one turn of the loop's wait
# overwrite each other, as with any highgui program.
press "$wid" space
wait_output viewer "Paused."
wait_until "the paused state text" window_shows "$wid" "$GUI_WORK/paused.png" 20 255 200 0

# Speed steps, tried while paused: up to 16 and no further, down, and reset.
# step_speed <key> <speed>: the key prints one more speed line, and it is this one.
step_speed() {
    local before
    before=$(output_count viewer "Speed: ")
    press "$wid" "$1"
    wait_until "a speed line after '$1'" output_count_above viewer "Speed: " "$before"
    [ "$(grep -F "Speed: " "$GUI_WORK/viewer.out.log" | tail -n 1)" = "Speed: $2x" ] || fail "'$1' did not give $2x"
}
step_speed plus 2
step_speed equal 4
step_speed plus 8
step_speed plus 16
step_speed plus 16
step_speed minus 8
step_speed underscore 4
press "$wid" r
wait_output viewer "Speed reset: 1x"
press "$wid" space
wait_output viewer "Playing."

# Seeking: Right moves 1 s on, Left moves back; Left must not end the program.
press "$wid" Right
wait_output viewer "Seek >> "
press "$wid" Left
wait_output viewer "Seek << "
kill -0 "$pid" 2>/dev/null || fail "the Left arrow ended the viewer"

# Play to the end fast, then replay.
[ "$(output_count viewer "Playback finished")" = 0 ] || fail "the file ended before the keys were tried"
for speed in 2 4 8 16; do step_speed plus "$speed"; done
wait_output viewer "Playback finished. Press Space to replay."
wait_until "the END state text" window_shows "$wid" "$GUI_WORK/ended.png" 20 255 140 0
press "$wid" space
wait_output viewer "Replaying from start."
wait_until "playing again" window_shows "$wid" "$GUI_WORK/replay.png" 20 160 255 80

press "$wid" q
expect_status viewer "$pid" 0
output_has viewer "Application exited." || fail "no 'Application exited.'"

# Esc ends it the same way.
start_program viewer_esc "$viewer" sweep.raw
pid=$last_pid
wid=$(find_window "Vantrel RAW Playback")
press "$wid" Escape
expect_status viewer_esc "$pid" 0
output_has viewer_esc "Application exited." || fail "no 'Application exited.' after Esc"
echo "raw_playback_viewer: all checks passed"
