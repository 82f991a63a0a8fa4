#!/bin/sh
# Installs, from Debian's archive, every package that building, testing and
# the smoke test need; packages already present are left alone.
set -eu

PACKAGES="cmake g++ make ccache pkg-config
qt6-base-dev libqt6opengl6-dev libtiff-dev libjpeg-dev zlib1g-dev libdeflate-dev libzstd-dev
libgdal-dev gdal-bin nginx cgi-mapserver fcgiwrap python3
libgtest-dev libbenchmark-dev libopencv-core-dev libopencv-imgproc-dev
xvfb xauth xdotool x11-utils libx11-dev libxfixes-dev imagemagick fonts-dejavu-core
clang libclang-rt-dev stress-ng
pybind11-dev python3-dev python3-numpy python3-pytest python3-pil doxygen help2man dpkg-dev"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "setup-deps: all packages present"
    exit 0
fi

echo "setup-deps: installing$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        SUDO="sudo"
    else
        echo "setup-deps: not root and no sudo; please install:$missing" >&2
        exit 1
    fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing </dev/null
