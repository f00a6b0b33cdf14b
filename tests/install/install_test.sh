#!/usr/bin/env bash
# Installs the SDK into a scratch prefix and builds a small application
# against it twice: with find_package(vantrel) and with pkg-config. Given a
# Python interpreter, also imports the installed Python package, which must
# load the installed library rather than the build tree's.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR [PYTHON]
set -euo pipefail
build=$1
consumer=$2
python=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
expected='event x=7 y=3 p=1 t=5'

cmake --install "$build" --prefix "$prefix" >/dev/null
soname=$(readelf -d "$prefix/lib/libvantrel_driver.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libvantrel_driver.so ] || { echo "installed library has soname '$soname'"; exit 1; }

cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
out=$("$work/cmake/consumer")
[ "$out" = "$expected" ] || { echo "find_package build printed '$out'"; exit 1; }

# The .pc file names the configured prefix; --define-prefix takes it from where the file lies.
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --define-prefix --cflags --libs vantrel)
# shellcheck disable=SC2086
c++ "$consumer/main.cpp" $flags -o "$work/pkg-consumer"
out=$(LD_LIBRARY_PATH="$prefix/lib" "$work/pkg-consumer")
[ "$out" = "$expected" ] || { echo "pkg-config build printed '$out'"; exit 1; }
echo "installed SDK usable through find_package and pkg-config"

[ -n "$python" ] || exit 0
packages=$prefix/lib/python3/dist-packages
for file in __init__.py _logging.py _tools.py dask.py _vantrel.pyi py.typed; do
  [ -f "$packages/vantrel/$file" ] || { echo "missing $packages/vantrel/$file"; exit 1; }
done
PYTHONPATH=$packages "$python" - "$prefix" <<'PY'
import os
import sys

import vantrel

prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(vantrel.__file__).startswith(prefix), vantrel.__file__
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libvantrel_driver" in line}
assert libraries == {os.path.join(prefix, "lib", "libvantrel_driver.so")}, libraries
PY
echo "installed Python package imports with the installed library"

