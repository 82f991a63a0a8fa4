#!/bin/sh
# Installs what is missing, builds and runs the whole suite twice: once
# optimised, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/setup-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== pass 1: optimised build"
start=$(date +%s)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$jobs"
echo "== build took $(( $(date +%s) - start )) s"
start=$(date +%s)
ctest --test-dir build/test --output-on-failure -j "$jobs"
echo "== tests took $(( $(date +%s) - start )) s"

echo "== the lens library installed: examples built against it, Python tests"
start=$(date +%s)
./scripts/package-test.sh build/test
echo "== package test took $(( $(date +%s) - start )) s"

echo "== pass 2: AddressSanitizer and UndefinedBehaviorSanitizer"
start=$(date +%s)
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DANM_SANITIZE=ON -DANM_BUILD_BENCH=OFF -DANM_BUILD_PYTHON=OFF
cmake --build build/asan -j "$jobs"
echo "== build took $(( $(date +%s) - start )) s"
start=$(date +%s)
ctest --test-dir build/asan --output-on-failure -j "$jobs"
echo "== tests took $(( $(date +%s) - start )) s"

echo "== all tests passed in both passes"
