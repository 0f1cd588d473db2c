#!/usr/bin/env bash
# Builds the Firebird demo database on the local Firebird 3 server from db/firebird/schema.sql
# and the demo data of db/demo/make_demo.py, then prints the BancoDados section that points
# Servidor at it.
# Usage: scripts/firebird-make-demo.sh [database path on the server] [reference date yyyy-mm-dd]
#        [web-service file]  (as scripts/make-demo-db.sh: the commitments the demo marks as sent)
# Default path: FB_TEST_DIR/morlidex-demo.fdb (scripts/test-servers/firebird.env); an existing
# database at that path is replaced. Starts the server first (scripts/firebird-start.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/firebird-env.sh"
fb_load_settings
db="${1:-$FB_TEST_DIR/morlidex-demo.fdb}"
today_arg=()
[ -n "${2:-}" ] && today_arg=(--today "$2")
ws_arg=()
[ -n "${3:-}" ] && ws_arg=(--webservice "$3")
case "$db" in
    *\'*) echo "firebird-make-demo: the database path must not contain a quote" >&2; exit 1 ;;
esac

bash "$root/scripts/firebird-start.sh" >/dev/null
target="$FB_TEST_HOST/$FB_TEST_PORT:$db"
export ISC_USER="$FB_TEST_USER" ISC_PASSWORD="$FB_TEST_PASSWORD"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/db/demo/make_demo.py" "${today_arg[@]}" "${ws_arg[@]}" -o "$work/data.sql"

# Replace an earlier demo database (an absent one is no error).
isql-fb -q "$target" >/dev/null 2>&1 <<<"drop database;" || true

# One isql session, stopping at the first error; a half-built database is dropped.
if ! {
    echo "create database '$target' default character set utf8;"
    cat "$root/db/firebird/schema.sql"
    cat "$work/data.sql"
    echo "commit;"
} | isql-fb -q -b >"$work/isql.log" 2>&1; then
    cat "$work/isql.log" >&2
    isql-fb -q "$target" >/dev/null 2>&1 <<<"drop database;" || true
    echo "firebird-make-demo: loading the demo data failed" >&2
    exit 1
fi

cat <<INI
Demo database ready: $target
Settings for Config_Servidor.ini:
[BancoDados]
Driver=FB
ServerBD=$FB_TEST_HOST
PortaBD=$FB_TEST_PORT
BD=$db
UsuarioBD=$FB_TEST_USER
SenhaBD=<the password of $FB_TEST_USER>
INI
