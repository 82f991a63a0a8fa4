#!/bin/sh
# Installs the lens library from a built tree into a fresh prefix, builds the
# examples against the installed package in another folder (CMake and
# pkg-config), runs them, compares lens-render's picture with the library's
# own render bit for bit, and runs the Python tests on the installed module.
#   scripts/package-test.sh [BUILD_DIR]   (default build/test, built already)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/test}
python=/usr/bin/python3
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

work=$root/build/package-test
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

echo "== the API reference (undocumented symbols fail it)"
cmake --build "$build" --target docs >"$work/docs.log" 2>&1 || { cat "$work/docs.log"; exit 1; }

echo "== install the lens library into $prefix"
cmake --install "$build" --prefix "$prefix" --component lens >"$work/install.log"
lib=$(find "$prefix" -name 'libquorvel-lens.so.*.*' | head -n1)
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libquorvel-lens.so.1 ] || { echo "unexpected SONAME '$soname' of $lib" >&2; exit 1; }
if find "$prefix/include" -name 'anmPixelStore.h' | grep -q .; then
    echo "a private header was installed" >&2
    exit 1
fi
pcdir=$(dirname "$(find "$prefix" -name quorvel-lens.pc)")
[ "$(PKG_CONFIG_PATH=$pcdir pkg-config --modversion quorvel-lens)" = 1.0 ]
pydir=$prefix/lib/python3/dist-packages

echo "== build the examples against the installed package"
cmake -S examples -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/examples.log"
cmake --build "$work/examples" -j "$(nproc)" >>"$work/examples.log"
# The same renderer through pkg-config, as a Makefile-only project would build it.
# shellcheck disable=SC2046
c++ -std=c++17 -fPIC -O2 examples/lens-render/main.cpp -o "$work/lens-render-pc" \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs quorvel-lens) -Wl,-rpath,"$(dirname "$lib")"

echo "== run them"
"$python" - "$work" <<'PY'
import sys
import numpy as np
from PIL import Image
work = sys.argv[1]
y, x = np.mgrid[0:300, 0:400]
base = np.stack([(x * 255 // 399), (y * 255 // 299), ((x // 20 + y // 20) % 2) * 255], axis=2).astype(np.uint8)
lens = np.stack([(y * 7) % 256, (x * 3) % 256, ((x ^ y) & 0xFF)], axis=2).astype(np.uint8)
Image.fromarray(base).save(work + "/in.png")
Image.fromarray(lens[:, :, :]).resize((800, 600), Image.NEAREST).save(work + "/lens.png")
PY
for renderer in "$work/examples/lens-render/lens-render" "$work/lens-render-pc"; do
    "$renderer" "$work/in.png" "$work/lens.png" --at 170.5,140 --magnification 3.5 -o "$work/out.png"
    PYTHONPATH=$pydir "$python" - "$work" <<'PY'
import sys
import numpy as np
from PIL import Image
import quorvel_lens
work = sys.argv[1]
read = lambda name: np.asarray(Image.open(f"{work}/{name}").convert("RGB"))
lens = quorvel_lens.Lens()
lens.position = (170.5, 140)
lens.magnification = 3.5
own = lens.render(read("in.png"), read("lens.png"))
out = read("out.png")
differ = int((own != out).any(axis=2).sum())
if differ or (out == read("in.png")).all():
    sys.exit(f"lens-render differs from the library's render in {differ} pixels (or drew no lens)")
print("lens-render equals the library's render bit for bit")
PY
done
if "$work/examples/lens-render/lens-render" "$work/in.png" >/dev/null 2>&1; then
    echo "lens-render accepted a missing lens picture" >&2
    exit 1
fi
"$work/examples/lens-widget/lens-widget" --quit-after 300
PYTHONPATH=$pydir "$python" examples/python/lens_figure.py "$work/in.png" "$work/lens.png" "$work/figure.png" --at 200,150
[ -s "$work/figure.png" ]

echo "== Python tests on the installed module"
PYTHONPATH=$pydir "$python" -m pytest -q -p no:cacheprovider python/tests
echo "== package test passed"
