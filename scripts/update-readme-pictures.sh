#!/usr/bin/env bash
# Remakes the README's pictures of the three programs: runs the main job
# (scripts/demo.sh, a virtual camera looking at a rotating disc) and keeps
# the snapshot it takes of each program's window.
# Usage: scripts/update-readme-pictures.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d /tmp/vantrel_pictures_XXXXXX)
trap 'rm -rf "$out"' EXIT
VANTREL_DEMO_DIR="$out" "$root/scripts/demo.sh"
for shot in sync_record_sample raw_playback_viewer slow_motion_viewer; do
    cp "$out/$shot.png" "$root/docs/$shot.png"
    echo "docs/$shot.png"
done
