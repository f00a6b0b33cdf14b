#!/usr/bin/env bash
# Soak: streams and records from two virtual cameras for MINUTES, in cycles of
# start, stream, stop, with random USB faults on their links, and checks that
# every recording holds exactly the events that were delivered and that the
# process's resident memory, open files and threads stay flat.
# Usage: scripts/soak.sh MINUTES [SEED]
#   VANTREL_BUILD_DIR   build folder to use (default build/, built if needed)
#   VANTREL_SOAK_DIR    where recordings and samples go (default a fresh temporary folder)
#   VANTREL_SOAK_RATE   events per second each camera is asked for (default 20000000:
#                       more than the virtual link carries, so it runs at the link's limit)
#   VANTREL_SOAK_FAULTS the faults (vantrel_virtual_camera --faults; default below)
#   VANTREL_SOAK_SCENE  the scene (default realistic-mix: a real recording's word mix)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:?usage: scripts/soak.sh MINUTES [SEED]}
seed=${2:-1}
build=${VANTREL_BUILD_DIR:-$root/build}
rate=${VANTREL_SOAK_RATE:-20000000}
# Every kind; stalls (each ends a stream until the next cycle) and lost
# control answers (each holds a camera's control path for 10 s) stay rare.
faults=${VANTREL_SOAK_FAULTS:-stall:0.0002,timeout:0.002,short:0.05,empty:0.02,control-lost:0.002,control-late:0.05}

if [ ! -f "$build/CMakeCache.txt" ]; then
    "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target vantrel_virtual_camera vantrel_soak >/dev/null

dir=${VANTREL_SOAK_DIR:-$(mktemp -d)}
mkdir -p "$dir"
seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
echo "soak: $minutes min, faults $faults, seed $seed, output in $dir"
"$build/emulator/virtual_camera/vantrel_virtual_camera" \
    --camera evk4:VTL-SOAK-00001 --camera stratox1:VTL-SOAK-00002 \
    --scene "${VANTREL_SOAK_SCENE:-realistic-mix}" --rate "$rate" --seed "$seed" --faults "$faults" --fault-seed "$seed" -- \
    "$build/tests/soak/vantrel_soak" --seconds "$seconds" --dir "$dir" VTL-SOAK-00001 VTL-SOAK-00002
