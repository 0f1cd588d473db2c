#!/usr/bin/env bash
# Installs what is missing, builds, starts the servers the tests use, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
MORLIDEX_BUILD_TESTS=ON MORLIDEX_BUILD_BENCHMARKS=ON MORLIDEX_WARNINGS_AS_ERRORS=ON bash scripts/build.sh
# Each starter brings up one real peer (database server, ...) and is idempotent.
for starter in scripts/test-servers/*.sh; do
  [ -e "$starter" ] || continue
  echo "== starting $(basename "$starter" .sh)"
  bash "$starter"
done
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" --timeout 600
