#!/usr/bin/env bash
# Builds the SDK's Debian package with CPack: a Release build of what ships
# (library, headers, CMake and pkg-config files, the vantrel command, the
# sample programs, the virtual camera, the udev rule), packaged for /usr or,
# with --prefix /opt/vantrel, for /opt/vantrel. Further arguments go to cmake,
# for example -DCMAKE_CXX_FLAGS=-Werror.
# Usage: scripts/package.sh [--prefix /usr|/opt/vantrel] [BUILD_DIR [cmake arguments...]]
# The package is written to BUILD_DIR/packages/ (BUILD_DIR defaults to
# build-package/) and its path is printed last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=/usr
if [ "${1:-}" = --prefix ]; then
    prefix=${2:-}
    shift 2 || true
fi
case "$prefix" in
/usr | /opt/vantrel) ;;
*)
    echo "package.sh: --prefix takes /usr or /opt/vantrel" >&2
    exit 2
    ;;
esac
build=${1:-$root/build-package}
shift || true

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF \
    "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
out=$build/packages
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" -D CPACK_PACKAGING_INSTALL_PREFIX="$prefix" >/dev/null
ls "$out"/*.deb
