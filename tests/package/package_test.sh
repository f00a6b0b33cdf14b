#!/usr/bin/env bash
# Builds the Debian package from a build tree with CPack and checks it: its
# metadata and contents (dpkg-deb), lintian without errors, the udev rule for
# every camera model and the postinst that applies it to those cameras only, and, unpacked into a scratch root, programs that run
# and an application that builds against it with find_package and with
# pkg-config. The same tree packaged for /opt/vantrel lands there whole.
# Usage: package_test.sh BUILD_DIR CONSUMER_SOURCE_DIR UDEV_RULES_WRITER
set -euo pipefail
build=$1
consumer=$2
rules_writer=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected='event x=7 y=3 p=1 t=5'
fail() { echo "FAIL: $*"; exit 1; }
unset LD_LIBRARY_PATH

package() {  # package <prefix> <dir>: the path of the package made for that prefix
    cpack --config "$build/CPackConfig.cmake" -B "$2" -D CPACK_PACKAGING_INSTALL_PREFIX="$1" >"$2.log" 2>&1 ||
        { cat "$2.log"; fail "cpack failed for $1"; }
    ls "$2"/*.deb
}
deb=$(package /usr "$work/usr-package")

# Metadata.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vantrel ] || fail "package name $(field Package)"
[ "$(field Version)" = 1.0.1 ] || fail "version $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "architecture $(field Architecture)"
# (Texts are matched from variables: grep -q ending a pipe early would fail it.)
depends=$(field Depends)
for dependency in libusb-1.0-0 libusb-1.0-0-dev nlohmann-json3-dev libspdlog1.10 libopencv-core libhdf5 libc6; do
    grep -q "$dependency" <<<"$depends" || fail "Depends lacks $dependency: $depends"
done
recommends=$(field Recommends)
grep -q umockdev <<<"$recommends" || fail "Recommends lacks umockdev"
if dpkg-deb --contents "$deb" | grep -q '/dist-packages/vantrel/'; then
    for dependency in python3-dask python3-distributed; do
        grep -q "$dependency" <<<"$recommends" || fail "Recommends lacks $dependency: $recommends"
    done
fi
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -qx './triggers' <<<"$control" || fail "no triggers file"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./triggers)" = "activate-noawait ldconfig" ] || fail "triggers do not refresh ldconfig"

# Contents: everything below /usr, the pieces an application and a user need.
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
outside=$(grep -v -e '^\./usr/' -e '^\./$' <<<"$contents" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for file in usr/lib/libvantrel_driver.so usr/include/vantrel/driver/camera/base/ev_camera_service.h \
    usr/lib/cmake/vantrel/vantrelConfig.cmake usr/lib/pkgconfig/vantrel.pc usr/bin/vantrel \
    usr/bin/raw_playback_viewer usr/bin/slow_motion_viewer usr/bin/sync_record_sample usr/bin/vantrel_virtual_camera \
    usr/lib/udev/rules.d/60-vantrel-cameras.rules usr/share/doc/vantrel/copyright usr/share/doc/vantrel/changelog.gz; do
    grep -qx "\./$file" <<<"$contents" || fail "the package lacks /$file"
done

# Only the SDK's own programs go into bin, none under a generic name.
programs=$(grep '^\./usr/bin/.' <<<"$contents" | sed 's|^\./usr/bin/||' | sort | tr '\n' ' ')
[ "$programs" = "raw_playback_viewer slow_motion_viewer sync_record_sample vantrel vantrel_virtual_camera " ] ||
    fail "unexpected programs in /usr/bin: $programs"

# Lintian: warnings are listed, errors fail.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
grep -v '^running with root privileges' "$work/lintian.txt" || true
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi

# Unpacked: the udev rule is the table's, programs run, applications build.
root=$work/root
dpkg-deb -x "$deb" "$root"
"$rules_writer" "$work/expected.rules" "$work/expected.postinst"
cmp -s "$work/expected.rules" "$root/usr/lib/udev/rules.d/60-vantrel-cameras.rules" || fail "the packaged udev rule differs"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst >"$work/packaged.postinst"
cmp -s "$work/expected.postinst" "$work/packaged.postinst" || fail "the packaged postinst differs"
# Only the supported cameras get a change event: no trigger without an id match.
if grep 'udevadm trigger' "$work/packaged.postinst" | grep -qv -e '--attr-match=idVendor=' ; then
    fail "the postinst triggers devices that are not cameras"
fi
[ "$("$root/usr/bin/vantrel" --version)" = "vantrel 1.0.1" ] || fail "the packaged vantrel does not run"
[ "$(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --variable=prefix vantrel)" = /usr ] ||
    fail "the packaged pkg-config file does not name /usr"
cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/cmake" >/dev/null
out=$("$work/cmake/consumer")
[ "$out" = "$expected" ] || fail "find_package build printed '$out'"
# shellcheck disable=SC2046
c++ "$consumer/main.cpp" $(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --define-prefix --cflags --libs vantrel) \
    -o "$work/pkg-consumer"
out=$(LD_LIBRARY_PATH="$root/usr/lib" "$work/pkg-consumer")
[ "$out" = "$expected" ] || fail "pkg-config build printed '$out'"

# For /opt/vantrel: the same files there, a pkg-config file naming it.
opt=$(package /opt/vantrel "$work/opt-package")
opt_contents=$(dpkg-deb --contents "$opt" | awk '{ print $6 }')
outside=$(grep -v -e '^\./opt/vantrel/' -e '^\./$' -e '^\./opt/$' <<<"$opt_contents" || true)
[ -z "$outside" ] || fail "files outside /opt/vantrel: $outside"
dpkg-deb -x "$opt" "$work/opt-root"
[ "$(PKG_CONFIG_PATH="$work/opt-root/opt/vantrel/lib/pkgconfig" pkg-config --variable=prefix vantrel)" = /opt/vantrel ] ||
    fail "the /opt package's pkg-config file does not name /opt/vantrel"
[ "$("$work/opt-root/opt/vantrel/bin/vantrel" --version)" = "vantrel 1.0.1" ] || fail "the /opt vantrel does not run"
echo "package $(basename "$deb"): metadata, contents, lintian, udev rule, programs and consumers checked"
