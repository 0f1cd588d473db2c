#!/usr/bin/env bash
# Creates the Firebird user that Servidor logs in with instead of SYSDBA (or sets a new
# password for it), and grants it on one database exactly what the data server needs:
# select, insert, update and delete on the application's tables, select on its views, and
# the use of the generators behind the identity keys. Nothing else: no DDL, no other database.
#
# Usage:
#   ISC_USER=SYSDBA ISC_PASSWORD=... FB_APP_PASSWORD=... \
#     scripts/firebird-app-user.sh <host[/port]:database> <user>
#   scripts/firebird-app-user.sh --drop <host[/port]:database> <user>   # takes the user away again
# The administrator's login and the new password come from the environment, so that neither
# shows in the process list or the shell history of another user. Run it again after a
# schema change that adds tables: the grants are read from the database's own catalog.
set -euo pipefail

drop=0
if [ "${1:-}" = "--drop" ]; then
    drop=1
    shift
fi
[ $# -eq 2 ] || { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
target=$1
user=$2
fail() { echo "firebird-app-user: $*" >&2; exit 1; }

[[ "$user" =~ ^[A-Za-z][A-Za-z0-9_]{0,30}$ ]] || fail "the user name must be letters, digits and _ (at most 31), starting with a letter"
user=${user^^}
[ "$user" != SYSDBA ] || fail "the application's user must not be SYSDBA"
[ -n "${ISC_USER:-}" ] && [ -n "${ISC_PASSWORD:-}" ] || fail "set ISC_USER and ISC_PASSWORD to the administrator's login"
case "$target" in *\'*) fail "the database must not contain a quote" ;; esac
command -v isql-fb >/dev/null || fail "isql-fb is not installed (scripts/install-deps.sh)"

sql_quote() { printf "'%s'" "${1//\'/\'\'}"; }

if [ "$drop" = 1 ]; then
    isql-fb -q -b "$target" >/dev/null <<SQL
drop user $user using plugin Srp;
commit;
SQL
    echo "User $user dropped."
    exit 0
fi

password=${FB_APP_PASSWORD:-}
[ -n "$password" ] || fail "set FB_APP_PASSWORD to the new user's password"

# The grants, written by the database from its catalog: tables, views, identity generators.
grants=$(isql-fb -q -b "$target" <<SQL
set heading off;
select 'grant select, insert, update, delete on ' || trim(rdb\$relation_name) || ' to $user;'
  from rdb\$relations where rdb\$system_flag = 0 and rdb\$view_blr is null order by 1;
select 'grant select on ' || trim(rdb\$relation_name) || ' to $user;'
  from rdb\$relations where rdb\$system_flag = 0 and rdb\$view_blr is not null order by 1;
select 'grant usage on generator ' || trim(rdb\$generator_name) || ' to $user;'
  from rdb\$generators where rdb\$system_flag in (0, 6) order by 1;
SQL
)
grants=$(grep -E '^grant ' <<<"$grants" | sed 's/[[:space:]]*$//')
[ -n "$grants" ] || fail "the database holds no table; create it from db/firebird/schema.sql first"

isql-fb -q -b "$target" >/dev/null <<SQL
create or alter user $user password $(sql_quote "$password") using plugin Srp;
commit;
$grants
commit;
SQL
echo "User $user can now read and write the application's tables of $target:"
echo "$grants" | sed 's/^/  /'
