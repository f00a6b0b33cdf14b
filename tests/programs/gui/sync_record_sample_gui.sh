#!/usr/bin/env bash
# sync_record_sample on a rig of two virtual cameras, one copy as MASTER and
# one as SLAVE: both windows stream, Space records a RAW file per camera that
# reads back, q and Esc end cleanly, unplugging a camera ends its program
# through the normal shut-down, and the cameras end in STANDALONE.
# Usage: sync_record_sample_gui.sh <sync_record_sample> <virtual_rig> <raw_file_check> <screenshot_dir>
source "$(dirname "$0")/../../../scripts/gui_lib.sh"
sample=$(realpath "$1")
rig=$(realpath "$2")
check=$(realpath "$3")
shots=$4
mkdir -p "$shots"

master=VTLRIGMASTER01
slave=VTLRIGSLAVE001

gui_start
control=$GUI_WORK/control
mkfifo "$control"
order() { echo "$1 $2" >"$control"; }
# The rig reports on its standard error.
rig_said() { grep -qxF -- "$1" "$GUI_WORK/rig.err.log"; }

# Both programs run under one rig, each writing its own logs and status. The
# slave starts once the master streams: discovery briefly claims every camera
# on the bus, so a program opening its camera at that moment would find it busy.
start_program rig "$rig" --camera "$master" --camera "$slave" --control "$control" -- bash -c '
    ("$1" MASTER "$2" >master.out.log 2>master.err.log; echo $? >master.status) &
    for i in $(seq 900); do
        grep -q "Camera started successfully!" master.out.log 2>/dev/null && break
        [ -e master.status ] && break
        sleep 0.1
    done
    ("$1" SLAVE "$3" >slave.out.log 2>slave.err.log; echo $? >slave.status) &
    wait' rig "$sample" "$master" "$slave"
rig_pid=$last_pid

master_wid=$(find_window "Event Camera - MASTER [$master]")
slave_wid=$(find_window "Event Camera - SLAVE [$slave]")
# Side by side: the X server keeps no content for a covered window.
xdotool windowmove --sync "$slave_wid" 700 0
# Live events: on green, off red; the role in its colour.
wait_until "master events" window_shows "$master_wid" "$GUI_WORK/master.png" 200 0 255 0
wait_until "master off events" window_shows "$master_wid" "$GUI_WORK/master.png" 200 255 0 0
wait_until "master role text" window_shows "$master_wid" "$GUI_WORK/master.png" 30 255 200 0
wait_until "slave events" window_shows "$slave_wid" "$GUI_WORK/slave.png" 200 0 255 0
wait_until "slave role text" window_shows "$slave_wid" "$GUI_WORK/slave.png" 30 0 180 255
output_has master "Sync mode set to: MASTER" || fail "master: no 'Sync mode set to'"
output_has slave "Sync mode set to: SLAVE" || fail "slave: no 'Sync mode set to'"
output_has master "Camera resolution: 1280x720" || fail "master: no resolution line"
order sync "$master"
order sync "$slave"
wait_until "the master camera in MASTER" rig_said "sync $master MASTER"
wait_until "the slave camera in SLAVE" rig_said "sync $slave SLAVE"

# Space starts a recording on each camera, named after mode, serial and time.
press "$master_wid" space
press "$slave_wid" space
wait_output master "Recording started: "
wait_output slave "Recording started: "
master_file=$(sed -n 's/^Recording started: //p' "$GUI_WORK/master.out.log")
slave_file=$(sed -n 's/^Recording started: //p' "$GUI_WORK/slave.out.log")
[[ "$master_file" =~ ^recording_MASTER_${master}_[0-9]{8}_[0-9]{6}\.raw$ ]] || fail "master file '$master_file'"
[[ "$slave_file" =~ ^recording_SLAVE_${slave}_[0-9]{8}_[0-9]{6}\.raw$ ]] || fail "slave file '$slave_file'"
file_grows() { [ -f "$GUI_WORK/$1" ] && [ "$(stat -c %s "$GUI_WORK/$1")" -gt 200000 ]; }
wait_until "the master recording to fill" file_grows "$master_file"
wait_until "the slave recording to fill" file_grows "$slave_file"
wait_until "a snapshot with the REC mark" rec_mark_clear "$master_wid" "$shots/sync_record_sample.png"
press "$master_wid" space
press "$slave_wid" space
wait_output master "Recording stopped."
wait_output slave "Recording stopped."

# The recordings read back through the library's reader.
for pair in "$master_file:$master" "$slave_file:$slave"; do
    file=${pair%%:*}
    summary=$("$check" "$GUI_WORK/$file") || fail "$file does not read back"
    [[ "$summary" =~ ^events=([0-9]+)\ serial=${pair##*:}\ width=1280\ height=720$ ]] || fail "$file: '$summary'"
    [ "${BASH_REMATCH[1]}" -gt 1000 ] || fail "$file holds only ${BASH_REMATCH[1]} events"
done

# Unplugging the slave's camera ends its program through the normal shut-down.
order unplug "$slave"
wait_until "the slave program to end" test -s "$GUI_WORK/slave.status"
[ "$(cat "$GUI_WORK/slave.status")" = 0 ] || fail "slave exited with $(cat "$GUI_WORK/slave.status")"
for line in "Stopping camera..." "Camera reset to STANDALONE mode" "Done!"; do
    output_has slave "$line" || fail "slave: no '$line' after the unplug"
done

# q ends the master; its camera is set back to STANDALONE.
press "$master_wid" q
expect_status rig "$rig_pid" 0
[ "$(cat "$GUI_WORK/master.status")" = 0 ] || fail "master exited with $(cat "$GUI_WORK/master.status")"
for line in "Stopping camera..." "Camera reset to STANDALONE mode" "Done!"; do
    output_has master "$line" || fail "master: no '$line'"
done
rig_said "final $master STANDALONE" || fail "the master camera did not end in STANDALONE"

# Esc ends a STANDALONE copy, which leaves the sync tool alone; a recording
# still running is closed on the way out.
start_program standalone "$rig" --camera "$master" -- "$sample" STANDALONE "$master"
pid=$last_pid
wid=$(find_window "Event Camera - STANDALONE [$master]")
wait_until "standalone events" window_shows "$wid" "$GUI_WORK/standalone.png" 200 0 255 0
press "$wid" space
wait_output standalone "Recording started: "
press "$wid" Escape
expect_status standalone "$pid" 0
output_has standalone "Recording stopped on exit." || fail "no 'Recording stopped on exit.'"
output_has standalone "Camera reset to STANDALONE mode" && fail "a STANDALONE camera was reset"
output_has standalone "Done!" || fail "standalone: no 'Done!'"
echo "sync_record_sample: all checks passed"
