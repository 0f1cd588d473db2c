#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR): the programs, and the tests and
# benchmarks unless MORLIDEX_BUILD_TESTS / MORLIDEX_BUILD_BENCHMARKS say OFF; warnings stop the
# build when MORLIDEX_WARNINGS_AS_ERRORS=ON (the test command sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# Where ccache is installed, compiled objects are reused between build folders and checkouts
# (paths taken relative to the parent of the source tree, so two checkouts share entries).
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)} CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}" \
    -DMORLIDEX_BUILD_TESTS="${MORLIDEX_BUILD_TESTS:-ON}" \
    -DMORLIDEX_BUILD_BENCHMARKS="${MORLIDEX_BUILD_BENCHMARKS:-ON}" \
    -DMORLIDEX_WARNINGS_AS_ERRORS="${MORLIDEX_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
