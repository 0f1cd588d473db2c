#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR): the programs, and the tests and
# benchmarks unless MORLIDEX_BUILD_TESTS / MORLIDEX_BUILD_BENCHMARKS say OFF.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DMORLIDEX_BUILD_TESTS="${MORLIDEX_BUILD_TESTS:-ON}" \
    -DMORLIDEX_BUILD_BENCHMARKS="${MORLIDEX_BUILD_BENCHMARKS:-ON}" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
