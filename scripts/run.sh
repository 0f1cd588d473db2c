#!/usr/bin/env bash
# Installs what is missing, builds, prepares the demo SQLite database and the settings of
# the data server and the client, then starts the demo's web service and FTP server,
# Servidor, and the client Morlidex once the service answers (docs/demo.md).
# Needs a desktop session; without one, run it under Xvfb: xvfb-run -a bash scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in /*) build="$BUILD_DIR" ;; *) build="$root/$BUILD_DIR" ;; esac
bin="$build/bin"

bash scripts/install-deps.sh
# Only the programs: the tests and benchmarks are built by scripts/test.sh.
MORLIDEX_BUILD_TESTS=OFF MORLIDEX_BUILD_BENCHMARKS=OFF BUILD_DIR="$build" bash scripts/build.sh

db="$build/demo/morlidex.db"
# The commitments the demo database marks as sent, which the demo web service must hold.
ws_empenhos="$build/demo/webservice-empenhos.jsonl"
new_demo=0
if [ ! -f "$db" ] || [ ! -f "$ws_empenhos" ]; then
    echo "== building the demo database $db"
    mkdir -p "$build/demo"
    bash scripts/make-demo-db.sh "$db" "" "$ws_empenhos" >/dev/null
    new_demo=1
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
# The demo's web service and FTP server run on loopback, each with its own generated
# secret: the demo login's password and the FTP pair are kept in files under build/demo/
# (readable by their owner alone) and never printed.
demo="$build/demo"
ws_db="$demo/webservice.db"
login_file="$demo/demo-login.txt"
demo_user=demo
ftp_root="$demo/ftp"
ftp_account="$demo/ftp-account.txt"
client_ini="$bin/Config.ini"
mkdir -p "$demo" "$ftp_root/atualizacao" "$ftp_root/arquivos"
new_secret=0

if [ ! -f "$login_file" ] || [ ! -f "$ws_db" ]; then
    echo "== seeding the demo web service $ws_db with the user \"$demo_user\""
    rm -f "$ws_db"
    (
        umask 077
        python3 -c 'import secrets; print(secrets.token_urlsafe(12))' >"$login_file"
    )
    "$bin/morlidex-webservice" adduser "$ws_db" "$demo_user" "USUARIO DE DEMONSTRACAO" 1 <"$login_file" >/dev/null
    new_demo=1
fi
# The web service holds exactly the commitments the demo database marks as sent.
if [ "$new_demo" = 1 ]; then
    sqlite3 "$ws_db" "DELETE FROM empenho;"
    "$bin/morlidex-webservice" addempenhos "$ws_db" <"$ws_empenhos" >/dev/null
fi

if [ ! -f "$ftp_account" ]; then
    (
        umask 077
        python3 -c 'import secrets; print("ftp-" + secrets.token_hex(4)); print(secrets.token_urlsafe(24))' >"$ftp_account"
    )
    new_secret=1
fi
[ "$server_ini" -nt "$client_ini" ] && new_secret=1

# The first value of a key in an INI file we wrote ourselves (plain "key=value" lines).
ini_value() {
    sed -n "s/^[[:space:]]*$2[[:space:]]*=[[:space:]]*\\(.*[^[:space:]]\\)[[:space:]]*\$/\\1/Ip" "$1" | head -n 1
}

# Ports of the demo's web service and FTP server: those of an existing Config.ini, so a
# hand-edited port holds.
ws_port=8090
ftp_port=2121
if [ -f "$client_ini" ]; then
    url=$(ini_value "$client_ini" url)
    case "$url" in http://127.0.0.1:*/) ws_port=${url#http://127.0.0.1:}; ws_port=${ws_port%/} ;; esac
    ftp_port=$(sed -n '/^\[ftp\]/I,/^\[/{s/^[[:space:]]*port[[:space:]]*=[[:space:]]*\([0-9][0-9]*\).*/\1/Ip}' "$client_ini" | head -n 1)
    ftp_port=${ftp_port:-2121}
fi

if [ ! -f "$client_ini" ] || [ "$new_secret" = 1 ]; then
    if [ -d "$root/client/reports" ]; then report_dir="$root/client/reports/"; else report_dir="$demo/reports/"; fi
    mkdir -p "$report_dir"
    echo "== writing $client_ini (data server 127.0.0.1:$(ini_value "$server_ini" PortaDW), web service port $ws_port, FTP port $ftp_port)"
    # The four credentials, enciphered with the installation's key; fed on stdin so
    # that none stands on a command line.
    mapfile -t enc < <({
        ini_value "$server_ini" UsuarioDW
        ini_value "$server_ini" SenhaDW
        cat "$ftp_account"
    } | "$bin/morlidex-crypt")
    if [ "${#enc[@]}" -ne 4 ]; then
        echo "morlidex-crypt did not encipher the demo credentials (see $bin/Morlidex.install.ini)" >&2
        exit 1
    fi
    (
        umask 077
        cat >"$client_ini" <<EOF
[servidor]
ip=127.0.0.1
port=$(ini_value "$server_ini" PortaDW)
user=${enc[0]}
pass=${enc[1]}

[geral]
url=http://127.0.0.1:$ws_port/

[ftp]
host=127.0.0.1
port=$ftp_port
username=${enc[2]}
password=${enc[3]}
path_atualizacao=/atualizacao/
path_arquivos=/arquivos

[report]
dir=$report_dir
EOF
    )
    unset enc
fi

# The folders the client expects beside its executable and creates none of; the
# exception log goes to "log" under its current directory, which is the program folder.
mkdir -p "$bin/Arquivos/Enviados" "$bin/Arquivos/Erros" "$bin/Arquivos/Recebidos" "$bin/Arquivos/CSV" "$bin/log"

# The installed version, and the same number in the update folder, so no update is offered.
if [ ! -f "$bin/VersaoLocal.ini" ]; then
    printf '[VersaoLocal]\nNumero=1.0.0.0\n' >"$bin/VersaoLocal.ini"
fi
if [ ! -f "$ftp_root/atualizacao/VersaoFTP.ini" ]; then
    printf '[VersaoFTP]\nNumero=%s\n' "$(ini_value "$bin/VersaoLocal.ini" Numero)" >"$ftp_root/atualizacao/VersaoFTP.ini"
fi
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
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port=$(sed -n 's/^[[:space:]]*PortaDW[[:space:]]*=[[:space:]]*\([0-9][0-9]*\)[[:space:]]*$/\1/Ip' "$server_ini" | head -n 1)
port=${port:-8082}

# The web service of the logins, on loopback.
ws_log="$demo/webservice.log"
"$bin/morlidex-webservice" "$ws_db" 127.0.0.1 "$ws_port" >"$ws_log" 2>&1 &
webservice=$!
pids+=("$webservice")
until grep -q listening "$ws_log"; do
    if ! kill -0 "$webservice" 2>/dev/null; then
        echo "the web service did not start on port $ws_port (a port in use can be changed in $client_ini, [geral] url):" >&2
        cat "$ws_log" >&2
        exit 1
    fi
    sleep 0.2
done

# The FTP server of the update and exchange folders. It ends when its standard input
# closes, that is with this script at the latest; its account is read from the 0600
# file inside Python so that the password stands on no command line.
coproc FTP {
    exec /usr/bin/python3 -c '
import runpy, sys
account, rest = sys.argv[1], sys.argv[2:]
with open(account) as f:
    user, password = f.read().split()[:2]
sys.argv = [rest[0], "--user", user, "--password", password] + rest[1:]
runpy.run_path(rest[0], run_name="__main__")
' "$ftp_account" "$root/tests/support/ftp_server.py" --root "$ftp_root" --port "$ftp_port" 2>"$demo/ftp.log"
}
pids+=("$FTP_PID")
ftp_line=
read -r -t 20 ftp_line <&"${FTP[0]}" || true
if [ "$ftp_line" != "PORT $ftp_port" ]; then
    echo "the FTP server did not start on port $ftp_port (a port in use can be changed in $client_ini, [ftp] port):" >&2
    cat "$demo/ftp.log" >&2
    exit 1
fi

# On a display without a window manager (a bare Xvfb) no window can be moved, minimised or
# maximised: the main window would keep its small size on top of Servidor. Openbox is started
# then; where a window manager runs already it says so and ends at once.
if [ -n "${DISPLAY:-}" ] && command -v openbox >/dev/null; then
    openbox --sm-disable >"$demo/openbox.log" 2>&1 &
    wm=$!
    sleep 1
    if kill -0 "$wm" 2>/dev/null; then
        pids+=("$wm")
        echo "== no window manager on display $DISPLAY: started openbox"
    fi
fi

echo "== web service on http://127.0.0.1:$ws_port/, FTP server on 127.0.0.1:$ftp_port (root $ftp_root)"
echo "== starting Servidor: press \"Iniciar Servidor\" (port $port); then log in to Morlidex as \"$demo_user\" with the password in $login_file"
"$bin/Servidor" &
servidor=$!
pids+=("$servidor")
waited=("$servidor")
if [ -x "$bin/Morlidex" ]; then
    # The client needs the service from its first screen on: wait for the operator's start.
    echo "== Morlidex starts once the service answers on port $port"
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
        kill -0 "$servidor" 2>/dev/null || exit 0
        sleep 1
    done
    echo "== starting Morlidex"
    # Its exception log goes to "log" under the current directory: the program folder.
    (cd "$bin" && exec ./Morlidex) &
    pids+=("$!")
    waited+=("$!")
fi
wait "${waited[@]}"
