#!/usr/bin/env bash
# slow_motion_viewer in a virtual display: its window, events on screen, Space
# toggling slow motion, the video it writes (frames and size checked with
# ffprobe), the default video name, a clean exit on q and on Esc, and status 2
# when no codec can write the output.
# Usage: slow_motion_viewer_gui.sh <slow_motion_viewer> <raw_fixture_writer> <screenshot_dir>
source "$(dirname "$0")/../../../scripts/gui_lib.sh"
viewer=$(realpath "$1")
writer=$(realpath "$2")
shots=$3
mkdir -p "$shots"

# video_check <file> <frames>: the video holds exactly <frames> frames of
# 1280 x 720 in the codec the program reported.
video_check() {
    local file=$GUI_WORK/$1 frames=$2 name=$3 probe codec expected
    probe=$(ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$file") ||
        fail "ffprobe cannot read $1"
    codec=$(sed -n 's/^Codec: //p' "$GUI_WORK/$name.out.log")
    case "$codec" in
    avc1 | H264) expected=h264 ;;
    mp4v) expected=mpeg4 ;;
    *) fail "unexpected codec '$codec'" ;;
    esac
    [ "$probe" = "$expected,1280,720,$frames" ] || fail "$1: ffprobe says '$probe', expected '$expected,1280,720,$frames'"
}

# saved_frames <name> <video>: the count from "Saved playback video: <video> (frames=N)".
saved_frames() {
    sed -n "s/^Saved playback video: $2 (frames=\([0-9]*\))\$/\1/p" "$GUI_WORK/$1.out.log"
}

gui_start
# Three seconds of a bar sweeping across the sensor, starting at 1 s.
"$writer" "$GUI_WORK/sweep.raw" moving-edge 1000000 4000000 300000 >/dev/null

# Played through in normal mode: one frame per 33,333 us of recording.
start_program normal "$viewer" sweep.raw normal.mp4
pid=$last_pid
wid=$(find_window "Slow Motion Viewer")
wait_until "events on screen" window_shows "$wid" "$GUI_WORK/normal.png" 500 255 255 255
expect_status normal "$pid" 0
output_has normal "Playback finished." || fail "no 'Playback finished.'"
output_has normal "Slow factor: x100.0 (speed=0.01x)" || fail "no slow factor line"
frames=$(saved_frames normal normal.mp4)
[ -n "$frames" ] || fail "no 'Saved playback video' line"
# 3,000,000 us in slices of 33,333 us: 90 whole slices and the slice that
# reaches the end.
[ "$frames" -ge 90 ] && [ "$frames" -le 92 ] || fail "normal playback wrote $frames frames"
video_check normal.mp4 "$frames" normal

# Slow motion by a factor of 4, toggled on and off, then left with q.
start_program slow "$viewer" sweep.raw slow.mp4 4
pid=$last_pid
wid=$(find_window "Slow Motion Viewer")
wait_until "events on screen" window_shows "$wid" "$GUI_WORK/slow.png" 500 255 255 255
output_has slow "Slow factor: x4.0 (speed=0.25x)" || fail "no slow factor line"
press "$wid" space
wait_output slow "Slow motion ON"
wait_until "the SLOW mode text" window_shows "$wid" "$GUI_WORK/slow.png" 50 160 255 80
wait_until "events in slow motion" window_shows "$wid" "$GUI_WORK/slow.png" 200 255 255 255
cp "$GUI_WORK/slow.png" "$shots/slow_motion_viewer.png"
press "$wid" space
wait_output slow "Slow motion OFF"
press "$wid" space
wait_until "slow motion on again" output_count_above slow "Slow motion ON" 1
press "$wid" q
expect_status slow "$pid" 0
output_has slow "Playback finished." && fail "q did not end the playback early"
frames=$(saved_frames slow slow.mp4)
[ -n "$frames" ] && [ "$frames" -ge 1 ] || fail "no frames saved before q"
video_check slow.mp4 "$frames" slow

# Esc, with the default video name.
start_program esc "$viewer" sweep.raw 8
pid=$last_pid
wid=$(find_window "Slow Motion Viewer")
press "$wid" space
wait_output esc "Slow motion ON"
press "$wid" Escape
expect_status esc "$pid" 0
video=$(sed -n 's/^Output video: //p' "$GUI_WORK/esc.out.log")
[[ "$video" =~ ^slow_motion_[0-9]{8}_[0-9]{6}\.mp4$ ]] || fail "default video name '$video'"
video_check "$video" "$(saved_frames esc "$video")" esc

# A recording that ends within its first slice gives a video of one frame.
"$writer" "$GUI_WORK/empty.raw" noise 1000000 1000000 >/dev/null
start_program empty "$viewer" empty.raw empty.mp4
expect_status empty "$last_pid" 0
output_has empty "Playback finished." || fail "no 'Playback finished.' for an empty recording"
[ "$(saved_frames empty empty.mp4)" = 1 ] || fail "an empty recording did not give exactly one frame"
video_check empty.mp4 1 empty

# No codec can write into a folder that does not exist: status 2.
start_program nocodec "$viewer" sweep.raw missing_dir/out.mp4
expect_status nocodec "$last_pid" 2
grep -qxF "Failed to open output video: missing_dir/out.mp4" "$GUI_WORK/nocodec.err.log" ||
    fail "no 'Failed to open output video' message"
echo "slow_motion_viewer: all checks passed"
