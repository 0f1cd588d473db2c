#!/usr/bin/env bash
# scripts/firebird-make-demo.sh against the Firebird test server: the demo database it builds
# holds the same rows as the SQLite demo database built from the same generator and date
# (whose OP numbers, budget elements and "sent to the web" ticks tests/db checks), and both
# scripts write the same commitments for the demo web service.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
env_file="${FB_TEST_ENV_FILE:-/tmp/morlidex-fb-test.env}"
[ -r "$env_file" ] || { echo "missing $env_file: run scripts/test-servers/firebird.sh first" >&2; exit 1; }
set -a
. "$env_file"
set +a

work=$(mktemp -d)
fdb="$FB_TEST_DIR/demo-test-$$-$RANDOM.fdb"
export ISC_USER="$FB_TEST_USER" ISC_PASSWORD="$FB_TEST_PASSWORD"
cleanup() {
    isql-fb -q "$FB_TEST_HOST/$FB_TEST_PORT:$fdb" >/dev/null 2>&1 <<<"drop database;" || true
    rm -rf "$work"
}
trap cleanup EXIT

today=$(date +%F)
out=$(bash "$root/scripts/firebird-make-demo.sh" "$fdb" "$today" "$work/ws-fb.jsonl")
grep -q "^Driver=FB$" <<<"$out" || { echo "no BancoDados section in: $out" >&2; exit 1; }
grep -q "^BD=$fdb$" <<<"$out" || { echo "the section does not name $fdb: $out" >&2; exit 1; }
bash "$root/scripts/make-demo-db.sh" "$work/demo.db" "$today" "$work/ws-lite.jsonl" >/dev/null
cmp -s "$work/ws-fb.jsonl" "$work/ws-lite.jsonl" || { echo "the web-service commitments differ" >&2; exit 1; }
[ -s "$work/ws-fb.jsonl" ] || { echo "no web-service commitments written" >&2; exit 1; }

fail=0
for q in "count(*) from orgao" "count(*) from executor" "count(*) from tomador" "count(*) from finalidade" \
         "count(*) from adiantamento" "count(*) from prestcontas" "count(*) from viagem" \
         "count(*) from processo" "count(*) from viewAviso" "count(*) from prestcontas where idviagem <> 0" \
         "cast(round(sum(valor), 2) * 100 as bigint) from adiantamento" \
         "cast(round(sum(valordoc), 2) * 100 as bigint) from prestcontas" \
         "max(solicitacao) from adiantamento" "count(*) from prestcontas where barras is null" \
         "count(*) from adiantamento where web = 1"; do
    lite=$(sqlite3 "$work/demo.db" "select $q;")
    fb=$(isql-fb -q "$FB_TEST_HOST/$FB_TEST_PORT:$fdb" <<<"set heading off; select ${q};" 2>&1 | tr -d ' \n')
    if [ "$lite" != "$fb" ]; then
        echo "differs: select $q -> SQLite '$lite', Firebird '$fb'" >&2
        fail=1
    fi
done
# The windows' own rules on Firebird too: whole OP numbers, 8-digit budget elements, no
# request ticked as sent.
for q in "count(*) from adiantamento where op like '%/%' or op = '' or op is null" \
         "count(*) from finalidade where elemento like '%.%' or char_length(elemento) <> 8" \
         "count(*) from adiantamento where web = 1 and status = 'S'"; do
    fb=$(isql-fb -q "$FB_TEST_HOST/$FB_TEST_PORT:$fdb" <<<"set heading off; select ${q};" 2>&1 | tr -d ' \n')
    if [ "$fb" != 0 ]; then
        echo "Firebird demo: select $q -> '$fb', expected 0" >&2
        fail=1
    fi
done
exit $fail
