#!/usr/bin/env bash
# Installs what is missing, builds, prepares the demo SQLite database and the data
# server's settings, then starts Servidor (and the client Morlidex once it is built).
# Needs a desktop session; without one, run it under Xvfb: xvfb-run -a bash scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in /*) build="$BUILD_DIR" ;; *) build="$root/$BUILD_DIR" ;; esac
bin="$build/bin"

bash scripts/install-deps.sh
BUILD_DIR="$build" bash scripts/build.sh

db="$build/demo/morlidex.db"
if [ ! -f "$db" ]; then
    echo "== building the demo database $db"
    bash scripts/make-demo-db.sh "$db" >/dev/null
fi

# The data server's settings. The service's user name and password are generated once,
# kept only in this file (readable by its owner alone) and never printed.
server_ini="$bin/Config_Servidor.ini"
if [ ! -f "$server_ini" ]; then
    echo "== writing $server_ini (SQLite demo database, port 8082, a generated service password)"
    svc_user="morlidex-$(python3 -c 'import secrets; print(secrets.token_hex(4))')"
    svc_pass=$(python3 -c 'import secrets; print(secrets.token_urlsafe(24))')
    (
        umask 077
        cat >"$server_ini" <<EOF
[PCServidor]
PortaDW=8082
UsuarioDW=$svc_user
SenhaDW=$svc_pass

[BancoDados]
Driver=SQLite
BD=$db
EOF
    )
    unset svc_user svc_pass
fi

# ---- client settings (Config.ini) ---------------------------------------------------
# SPOT FOR THE CLIENT'S SETTINGS: bin/Config.ini is written here, once, with the data
# server's host (127.0.0.1), port 8082 and the UsuarioDW/SenhaDW pair above enciphered for
# the servidor keys user and pass. Until that step lands, prepare bin/Config.ini by hand
# (docs/settings.md).
# ---- end of the client settings spot ------------------------------------------------

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'EOF'
No display: Servidor and Morlidex are window programs.
Everything is built and prepared; run them under a virtual X server:
    xvfb-run -a bash scripts/run.sh
(or set QT_QPA_PLATFORM=offscreen to run them without showing anything).
EOF
    exit 2
fi

pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
}
trap stop_all INT TERM

port=$(sed -n 's/^[[:space:]]*PortaDW[[:space:]]*=[[:space:]]*\([0-9][0-9]*\)[[:space:]]*$/\1/Ip' "$server_ini" | head -n 1)
port=${port:-8082}

echo "== starting Servidor: press \"Iniciar Servidor\" to open the service on port $port"
"$bin/Servidor" &
servidor=$!
pids+=("$servidor")
if [ -x "$bin/Morlidex" ]; then
    # The client needs the service from its first screen on: wait for the operator's start.
    echo "== Morlidex starts once the service answers on port $port"
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
        kill -0 "$servidor" 2>/dev/null || exit 0
        sleep 1
    done
    echo "== starting Morlidex"
    "$bin/Morlidex" &
    pids+=("$!")
fi
wait
