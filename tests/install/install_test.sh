#!/usr/bin/env bash
# Installs the SDK into a scratch prefix, as a new user would, and checks that
# it works from there: the programs run from DIR/bin without LD_LIBRARY_PATH
# (their run path is $ORIGIN/../lib), the pkg-config file names DIR, and a
# small application builds against it with find_package(vantrel) and with
# pkg-config. The installed tree is then moved: the programs and the CMake
# package still work from the new place. Given a Python interpreter, the
# installed Python package imports and loads the installed library, not the
# build tree's.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR with-cli|without-cli [PYTHON]
set -euo pipefail
build=$1
consumer=$2
cli=$3
python=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
expected='event x=7 y=3 p=1 t=5'
fail() { echo "FAIL: $*"; exit 1; }
unset LD_LIBRARY_PATH

install_log=$(cmake --install "$build" --prefix "$prefix")
# A build with debug information says how much of the install it is; --strip leaves it out.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$build_type" = RelWithDebInfo ] || [ "$build_type" = Debug ]; then
    grep -Eq 'debug information is [0-9]+ MiB of the [0-9]+ MiB' <<<"$install_log" ||
        fail "installing a $build_type build does not say how large its debug information is"
    stripped_log=$(cmake --install "$build" --prefix "$work/stripped" --strip)
    if grep -q 'debug information' <<<"$stripped_log"; then fail "a stripped install still reports debug information"; fi
    if readelf -S -W "$work/stripped/lib/libvantrel_driver.so" | grep -q '\.debug_info'; then
        fail "cmake --install --strip left debug information in the library"
    fi
    rm -rf "$work/stripped"
fi
soname=$(readelf -d "$prefix/lib/libvantrel_driver.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libvantrel_driver.so ] || fail "installed library has soname '$soname'"

# Every installed program finds the library beside it, wherever that is.
check_programs() {
    local bin=$1 program runpath
    for program in "$bin"/*; do
        runpath=$(readelf -d "$program" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
        [ "$runpath" = '$ORIGIN/../lib' ] || fail "$program has run path '$runpath'"
        if ldd "$program" | grep -q "not found"; then fail "$program misses libraries: $(ldd "$program" | grep "not found")"; fi
    done
    "$bin/vantrel_virtual_camera" --help >/dev/null || fail "$bin/vantrel_virtual_camera does not run"
    if [ "$cli" = with-cli ]; then
        [ "$("$bin/vantrel" --version)" = "vantrel 1.0.1" ] || fail "$bin/vantrel does not run"
    fi
}
check_programs "$prefix/bin"

# The pkg-config file names the prefix; an application linked through it runs without LD_LIBRARY_PATH.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --variable=prefix vantrel)" = "$prefix" ] || fail "pkg-config names $(pkg-config --variable=prefix vantrel)"
# shellcheck disable=SC2046
c++ "$consumer/main.cpp" $(pkg-config --cflags --libs vantrel) -o "$work/pkg-consumer"
out=$("$work/pkg-consumer")
[ "$out" = "$expected" ] || fail "pkg-config build printed '$out'"

cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
out=$("$work/cmake/consumer")
[ "$out" = "$expected" ] || fail "find_package build printed '$out'"

check_python() {
    local root=$1 packages file
    packages=$root/lib/python3/dist-packages
    for file in __init__.py _logging.py _tools.py dask.py _vantrel.pyi py.typed; do
        [ -f "$packages/vantrel/$file" ] || fail "missing $packages/vantrel/$file"
    done
    PYTHONPATH=$packages "$python" - "$root" <<'PY' || fail "the Python package installed under $root does not load it"
import os
import sys

import vantrel

root = os.path.realpath(sys.argv[1])
assert os.path.realpath(vantrel.__file__).startswith(root), vantrel.__file__
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libvantrel_driver" in line}
assert libraries == {os.path.join(root, "lib", "libvantrel_driver.so")}, libraries
PY
}
[ -z "$python" ] || check_python "$prefix"

# Moved elsewhere, the tree still serves programs and CMake consumers;
# pkg-config follows with --define-prefix.
moved=$work/moved
mv "$prefix" "$moved"
check_programs "$moved/bin"
cmake -S "$consumer" -B "$work/moved-cmake" -DCMAKE_PREFIX_PATH="$moved" >/dev/null
cmake --build "$work/moved-cmake" >/dev/null
out=$("$work/moved-cmake/consumer")
[ "$out" = "$expected" ] || fail "find_package build of the moved tree printed '$out'"
case " $(PKG_CONFIG_PATH="$moved/lib/pkgconfig" pkg-config --define-prefix --cflags vantrel) " in
*" -I$moved/include "*) ;;
*) fail "pkg-config --define-prefix does not follow the moved tree" ;;
esac
[ -z "$python" ] || check_python "$moved"
echo "installed SDK usable from its prefix and after a move: programs, pkg-config and find_package"
