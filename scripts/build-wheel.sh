#!/usr/bin/env bash
# Makes a wheel of the Python package for one interpreter, offline, with
# Debian's setuptools and wheel (no build isolation), and prints its path.
# Usage: scripts/build-wheel.sh [OUTPUT_DIR [BUILD_DIR]]
#   OUTPUT_DIR  where the wheel goes (dist/)
#   BUILD_DIR   a CMake build tree to reuse (otherwise a fresh Release build)
# PYTHON names the interpreter (default /usr/bin/python3, whose NumPy Debian ships).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)
python=${PYTHON:-/usr/bin/python3}
if [ -n "${2:-}" ]; then export VANTREL_CMAKE_BUILD_DIR=$2; fi
"$root/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# (setuptools leaves python/build/ and python/vantrel.egg-info behind, both ignored by git.)
"$python" -m pip wheel --no-build-isolation --no-deps --no-cache-dir -q -w "$work" "$root/python" >&2
wheel=$(ls "$work"/vantrel-*.whl)
mv "$wheel" "$out/"
echo "$out/$(basename "$wheel")"
