#!/usr/bin/env bash
# Rewrites the README's tool list from the tools themselves.
# Usage: scripts/update-readme-tools.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target tools_readme_test
VANTREL_UPDATE_README=1 "$build/tests/tools/tools_readme_test" --gtest_brief=1
