#!/bin/sh
# Installs what is missing, builds an optimised program and starts it from the
# repository root, where it finds layerImages/, htmlhelp/ and html/.
set -eu
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "run.sh: start it from a desktop session, or under an X server such as 'xvfb-run ./scripts/run.sh'." >&2
    exit 1
fi

./scripts/setup-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DANM_BUILD_TESTS=OFF -DANM_BUILD_BENCH=OFF
cmake --build build/release --target layersdemo -j "$(nproc)"
exec ./build/release/app/layersdemo "$@"
