#!/usr/bin/env bash
# Sets everything up and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# The folder scripts/demo.sh builds in: after the demo only the tests are left to compile.
build=${VANTREL_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
