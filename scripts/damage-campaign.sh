#!/usr/bin/env bash
# Runs the damaged-recordings campaign with many cases: seeded damage to copies
# of generated recordings and their indexes, each opened, read, seeked and
# exported. Prints the outcomes per kind of damage; fails on the first case
# whose answers disagree with a full decode of the damaged body.
# Usage: scripts/damage-campaign.sh [CASES] [SEED]   (default 5000 cases, seed 1)
# Set BUILD to use another build directory (default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
cases=${1:-5000}
seed=${2:-1}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target damage_campaign_test
VANTREL_DAMAGE_CASES=$cases VANTREL_DAMAGE_SEED=$seed \
  "$build/tests/driver/damage_campaign_test" --gtest_brief=1 2>/dev/null
