#!/usr/bin/env bash
# Sets everything up and runs the main job end to end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
out=${VANTREL_DEMO_DIR:-$root/demo-output}
mkdir -p "$out"
echo "demo: nothing to run yet" >&2
