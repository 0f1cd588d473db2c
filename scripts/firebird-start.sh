#!/usr/bin/env bash
# Starts the local Firebird 3 server (installed by scripts/install-deps.sh), sets the
# SYSDBA password to FB_TEST_PASSWORD, waits until the server answers on
# FB_TEST_HOST:FB_TEST_PORT and creates the folder for the test and demo databases.
# Idempotent: a running server with the right password is left as it is.
#
# Authentication: the package's defaults are kept on purpose. Firebird 3 logs in with
# SRP (AuthServer = Srp, UserManager = Srp) and encrypts the wire with the SRP session
# key (WireCrypt = Required on the server, Enabled on the client), which fbclient does
# out of the box; enabling Legacy_Auth would only weaken it, so firebird.conf is not
# touched. The package creates SYSDBA with a random password (kept in
# /etc/firebird/3.0/SYSDBA.password); this script replaces it and keeps that file in step.
set -euo pipefail
. "$(dirname "$0")/firebird-env.sh"
fb_load_settings

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=FB_TEST_HOST,FB_TEST_PORT,FB_TEST_USER,FB_TEST_PASSWORD,FB_TEST_DIR,FB_TEST_ENV_FILE \
        bash "$0" "$@"
fi

FB_ETC=/etc/firebird/3.0
FB_VAR=/var/lib/firebird/3.0
WAIT_SECONDS=30

fail() { echo "firebird-start: $*" >&2; exit 1; }

if ! { [ -x /usr/sbin/fbguard ] && [ -x /usr/sbin/firebird ] && command -v isql-fb >/dev/null &&
    command -v fbsvcmgr >/dev/null; }; then
    fail "the Firebird 3 server is not installed (run scripts/install-deps.sh)"
fi
[ "$FB_TEST_PORT" = 3050 ] || fail "FB_TEST_PORT must be 3050, the port of the packaged server (RemoteServicePort)"

server_running() { pidof /usr/sbin/fbguard >/dev/null 2>&1; }

start_server() {
    if command -v service >/dev/null; then
        service firebird3.0 start >/dev/null
    else
        /etc/init.d/firebird3.0 start >/dev/null
    fi
}

stop_server() {
    if command -v service >/dev/null; then
        service firebird3.0 stop >/dev/null
    else
        /etc/init.d/firebird3.0 stop >/dev/null
    fi
}

# Waits until the server accepts TCP connections, at most WAIT_SECONDS.
wait_for_port() {
    local deadline=$((SECONDS + WAIT_SECONDS))
    until (exec 3<>"/dev/tcp/$FB_TEST_HOST/$FB_TEST_PORT") 2>/dev/null; do
        if ((SECONDS >= deadline)); then
            echo "firebird-start: the server does not answer on $FB_TEST_HOST:$FB_TEST_PORT after ${WAIT_SECONDS}s" >&2
            tail -n 20 /var/log/firebird/firebird3.0.log 2>/dev/null >&2 || true
            exit 1
        fi
        sleep 0.2
    done
}

# True when the server accepts the user with this password (services API, no database needed).
login_ok() {
    ISC_USER="$FB_TEST_USER" ISC_PASSWORD="$1" fbsvcmgr "$FB_TEST_HOST/$FB_TEST_PORT:service_mgr" \
        info_server_version >/dev/null 2>&1
}

sql_quote() { printf "'%s'" "${1//\'/\'\'}"; }

# Sets the password over the wire with the current one; the statement needs an attached
# database, so a scratch one is created and dropped.
change_password_remote() {
    local old=$1 scratch="$FB_TEST_DIR/.set-password-$$.fdb"
    ISC_USER="$FB_TEST_USER" ISC_PASSWORD="$old" isql-fb -q -b >/dev/null <<SQL
create database '$FB_TEST_HOST/$FB_TEST_PORT:$scratch';
alter user $FB_TEST_USER password $(sql_quote "$FB_TEST_PASSWORD") using plugin Srp;
commit;
drop database;
SQL
}

# Sets the password in embedded mode, with the server stopped (it keeps the security
# database open); run as the firebird user so that lock files keep their owner.
change_password_embedded() {
    stop_server
    runuser -u firebird -- isql-fb -q -b -user "$FB_TEST_USER" "$FB_VAR/system/security3.fdb" >/dev/null <<SQL
create or alter user $FB_TEST_USER password $(sql_quote "$FB_TEST_PASSWORD") using plugin Srp;
commit;
SQL
    start_server
    wait_for_port
}

packaged_password() {
    [ -r "$FB_ETC/SYSDBA.password" ] || return 0
    (. "$FB_ETC/SYSDBA.password" 2>/dev/null && printf '%s' "${ISC_PASSWORD:-}")
}

record_password() {
    [ -e "$FB_ETC/SYSDBA.password" ] || return 0
    local tmp
    tmp=$(mktemp "$FB_ETC/.SYSDBA.password.XXXXXX")
    chmod 0600 "$tmp"
    sed -e "s/^ISC_USER=.*/ISC_USER=$FB_TEST_USER/" \
        -e "s/^ISC_PASSWORD=.*/ISC_PASSWORD=\"${FB_TEST_PASSWORD//\//\\/}\"/" "$FB_ETC/SYSDBA.password" >"$tmp"
    mv "$tmp" "$FB_ETC/SYSDBA.password"
}

# The databases folder must exist before a scratch database is created in it.
install -d -o firebird -g firebird -m 0770 "$FB_TEST_DIR"

server_running || start_server
wait_for_port

if ! login_ok "$FB_TEST_PASSWORD"; then
    old=$(packaged_password)
    if [ -n "$old" ] && login_ok "$old"; then
        change_password_remote "$old" || change_password_embedded
    else
        change_password_embedded
    fi
    login_ok "$FB_TEST_PASSWORD" || fail "could not set the $FB_TEST_USER password"
    record_password
fi
echo "firebird-start: server answers on $FB_TEST_HOST:$FB_TEST_PORT; databases folder $FB_TEST_DIR"
