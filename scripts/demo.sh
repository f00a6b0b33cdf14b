#!/usr/bin/env bash
# The main job: the whole SDK at work without hardware and without a screen.
# A virtual camera streams a rotating disc seen through its sensor model;
# sync_record_sample shows it live
# and records a few seconds; raw_playback_viewer plays the recording back;
# slow_motion_viewer writes it as an MP4. Without a display the windows go to
# an X server of the demo's own; each window is captured as a PNG.
# Results go to demo-output/ (or $VANTREL_DEMO_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}
out=${VANTREL_DEMO_DIR:-$root/demo-output}
serial=VTLDEMO0001

"$root/scripts/install-deps.sh"
# The build of scripts/build.sh (same folder, same build type), so that the
# tests after the demo reuse what it compiled. Only what the demo runs: the
# library, the virtual camera and the programs.
"$root/scripts/build.sh" "$build" --target \
    vantrel_virtual_camera sync_record_sample raw_playback_viewer slow_motion_viewer vantrel

virtual_camera=$build/emulator/virtual_camera/vantrel_virtual_camera
sync_record=$build/examples/sync_record_sample/sync_record_sample
playback=$build/examples/raw_playback_viewer/raw_playback_viewer
slow_motion=$build/examples/slow_motion_viewer/slow_motion_viewer
vantrel=$build/cli/vantrel

rm -rf "$out"
source "$root/scripts/gui_lib.sh"
gui_workdir "$out"
if [ -z "${DISPLAY:-}" ]; then
    echo "demo: no display, starting a virtual one"
    gui_display
fi

step() { echo; echo "== $*"; }

# rec_mark_shown <window> <png>: a capture of sync_record_sample's window with
# the REC mark at the top right: its dark backing box and its red text and dot
# (the window may frame the picture with margins; the disc stays clear of that
# corner, where background activity puts only a few red pixels).
rec_mark_shown() {
    capture "$1" "$2" || return 1
    local width height corner
    width=$(identify -format %w "$2")
    height=$(identify -format %h "$2")
    corner="$((width / 4))x$((height / 4))+$((width - width / 4))+0"
    [ "$(colour_pixels "$2" 36 36 36 "$corner")" -ge 300 ] && [ "$(colour_pixels "$2" 255 0 0 "$corner")" -ge 100 ]
}

step "1/4 live view and recording: sync_record_sample MASTER $serial on a virtual camera"
start_program sync_record_sample "$virtual_camera" --camera "evk4:$serial" --scene rotating-disc --rate 2500000 -- \
    "$sync_record" MASTER "$serial"
live_pid=$last_pid
wid=$(find_window "Event Camera - MASTER [$serial]")
wait_until "live events" window_shows "$wid" "$out/sync_record_sample.png" 200 0 255 0
press "$wid" space
wait_output sync_record_sample "Recording started: "
recording=$(sed -n 's/^Recording started: //p' "$out/sync_record_sample.out.log")
# A few seconds of recording; the snapshot shows the red REC mark.
sleep 3
wait_until "a snapshot with the REC mark" rec_mark_shown "$wid" "$out/sync_record_sample.png"
press "$wid" space
wait_output sync_record_sample "Recording stopped."
press "$wid" q
expect_status sync_record_sample "$live_pid" 0
echo "recorded $recording ($(stat -c %s "$out/$recording") bytes)"

step "2/4 decoding: vantrel stats $recording"
(cd "$out" && "$vantrel" stats "$recording") | tee "$out/stats.out.log"

step "3/4 playback: raw_playback_viewer $recording"
start_program raw_playback_viewer "$playback" "$recording"
pid=$last_pid
wid=$(find_window "Vantrel RAW Playback")
wait_until "events played back" window_shows "$wid" "$out/raw_playback_viewer.png" 200 255 255 255
# The panel's decode rates are taken once per second of recording: the
# snapshot waits for the first ones.
sleep 1.5
capture "$wid" "$out/raw_playback_viewer.png"
wait_output raw_playback_viewer "Playback finished. Press Space to replay."
press "$wid" q
expect_status raw_playback_viewer "$pid" 0

step "4/4 slow-motion video: slow_motion_viewer $recording slow_motion.mp4 4"
start_program slow_motion_viewer "$slow_motion" "$recording" slow_motion.mp4 4
pid=$last_pid
wid=$(find_window "Slow Motion Viewer")
wait_until "events played back" window_shows "$wid" "$out/slow_motion_viewer.png" 200 255 255 255
# Slow motion for one second of the video's making, then normal speed to the end.
press "$wid" space
wait_output slow_motion_viewer "Slow motion ON"
wait_until "the slow-motion view" window_shows "$wid" "$out/slow_motion_viewer.png" 50 160 255 80
sleep 1
press "$wid" space
expect_status slow_motion_viewer "$pid" 0
frames=$(sed -n 's/^Saved playback video: .* (frames=\([0-9]*\))$/\1/p' "$out/slow_motion_viewer.out.log")

echo
echo "Demo finished. Everything is in $out:"
echo "  recording : $out/$recording"
echo "  video     : $out/slow_motion.mp4 ($frames frames at 30 fps)"
label="snapshots :"
for shot in sync_record_sample raw_playback_viewer slow_motion_viewer; do
    [ -f "$out/$shot.png" ] || continue
    echo "  $label $out/$shot.png"
    label="           "
done
echo "  logs      : $out/*.log"
