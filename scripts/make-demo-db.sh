#!/usr/bin/env bash
# Builds the demo SQLite database from the schema and the demo data.
# Usage: scripts/make-demo-db.sh [database path] [reference date yyyy-mm-dd] [web-service file]
# Default path build/demo/morlidex.db; an existing file is replaced. With a third argument
# the commitments that the demo marks as sent to the web service are written to that file,
# one insert body a line, for "morlidex-webservice addempenhos <db> < file".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
db="${1:-$root/build/demo/morlidex.db}"
today_arg=()
[ -n "${2:-}" ] && today_arg=(--today "$2")
ws_arg=()
[ -n "${3:-}" ] && ws_arg=(--webservice "$3")
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: run scripts/install-deps.sh" >&2; exit 1; }
mkdir -p "$(dirname "$db")"
tmp="$db.tmp.$$"
trap 'rm -f "$tmp" "$tmp.sql" "$tmp-wal" "$tmp-shm"' EXIT
python3 "$root/db/demo/make_demo.py" "${today_arg[@]}" "${ws_arg[@]}" -o "$tmp.sql"
# One transaction for the whole load: a failure leaves no half-built file behind. Then WAL
# mode, kept in the file, so that a client reading slowly never holds the writers back
# (docs/database.md); closing folds the -wal file back in, so the database is one file.
{ echo "PRAGMA foreign_keys=OFF;"; echo "BEGIN;"; cat "$root/db/sqlite/schema.sql" "$tmp.sql"; echo "COMMIT;";
  echo "PRAGMA journal_mode=WAL;"; } \
  | sqlite3 -bail "$tmp" >/dev/null
rm -f "$tmp.sql"
mv -f "$tmp" "$db"
trap - EXIT
echo "$db"
