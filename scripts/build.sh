#!/usr/bin/env bash
# Configures and builds the project, in RelWithDebInfo: the one build that
# scripts/demo.sh, scripts/test.sh and .ci/run share.
# Usage: scripts/build.sh [build-dir] [cmake configure args...] [--target T...]
# Arguments after --target name the targets to build (all when none).
# VANTREL_BUILD_JOBS limits the parallel jobs (all cores by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
configure=()
targets=()
while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then
        shift
        targets=(--target "$@")
        break
    fi
    configure+=("$1")
    shift
done
# A build folder configured with another build type (an older demo's Release)
# is switched to this one rather than kept beside it.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
cmake --build "$build" -j"${VANTREL_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
