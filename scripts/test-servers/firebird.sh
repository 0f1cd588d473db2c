#!/usr/bin/env bash
# Brings up the Firebird 3 test server (scripts/firebird-start.sh) and writes the settings
# the tests and the benchmark read to FB_TEST_ENV_FILE (default /tmp/morlidex-fb-test.env),
# one KEY=value line each, readable by the calling user only. Idempotent; exports nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/firebird-env.sh"
fb_load_settings
bash "$here/firebird-start.sh"

tmp=$(mktemp "${FB_TEST_ENV_FILE}.XXXXXX")
chmod 0600 "$tmp"
cat >"$tmp" <<ENV
FB_TEST_HOST=$FB_TEST_HOST
FB_TEST_PORT=$FB_TEST_PORT
FB_TEST_USER=$FB_TEST_USER
FB_TEST_PASSWORD=$FB_TEST_PASSWORD
FB_TEST_DIR=$FB_TEST_DIR
ENV
mv "$tmp" "$FB_TEST_ENV_FILE"
echo "firebird: test settings written to $FB_TEST_ENV_FILE"
