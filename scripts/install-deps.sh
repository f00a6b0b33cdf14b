#!/usr/bin/env bash
# Installs every Debian package the SDK, its tests, benchmarks and programs need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  cmake g++ pkg-config ninja-build
  libusb-1.0-0-dev nlohmann-json3-dev libspdlog-dev
  libopencv-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev
  xvfb xdotool imagemagick ffmpeg
  clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-numpy python3-pytest
  python3-dask python3-distributed python3-pandas python3-matplotlib
  libcli11-dev libhdf5-dev python3-h5py
  python3-venv python3-pip python3-setuptools python3-wheel
  dpkg-dev lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
    echo "install-deps: these packages are missing and I am not root: ${missing[*]}" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
