#!/usr/bin/env bash
# Prints every figure of the data server in one run, each beside its baseline and target:
# SQLite (100,000- and 10,000-row reads, the server's memory, inserts, single-row latency
# and concurrent reads against echoes, compression and JSON alternatives, change-list
# decoding) and Firebird (10,000-row read against the bare client library attaching per
# read, the attach alone, inserts). The load average is printed before each program:
# figures taken on a busy machine are not comparable.
#   scripts/bench-server.sh [rows=100000] [repeats=5] [clients=8] [requests per client=500]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -x "$BUILD_DIR/bin/bench_server_service" ] || [ "${BENCH_BUILD:-1}" = 1 ]; then
  MORLIDEX_BUILD_BENCHMARKS=ON bash scripts/build.sh >/dev/null
fi
bash scripts/test-servers/firebird.sh >/dev/null
echo "== data server on SQLite ($(uptime))"
"$BUILD_DIR/bin/bench_server_service" "$@"
echo
echo "== data server on Firebird ($(uptime))"
"$BUILD_DIR/bin/bench_server_firebird" 10000 "${2:-5}"
