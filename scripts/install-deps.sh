#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need.
# Idempotent and non-interactive.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev qt6-translations-l10n
  libcpp-httplib-dev zlib1g-dev libssl-dev
  libsqlite3-dev sqlite3
  firebird-dev firebird3.0-server firebird3.0-utils
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev
  python3-pyftpdlib p7zip-full
  xvfb xauth fonts-dejavu-core
  googletest libgtest-dev libgmock-dev
  libzint-dev poppler-utils libdeflate-dev libsimdjson-dev rapidjson-dev libisal-dev
  fonts-wine locales openbox imagemagick ccache
  iproute2 util-linux
  clang libclang-rt-14-dev clang-format
  adwaita-icon-theme
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  # Firebird's server package asks for a SYSDBA password; our start script sets it itself.
  echo "firebird3.0-server shared/firebird/enabled boolean false" | $SUDO debconf-set-selections || true
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests run under the users' own locale (decimal comma) as well as English and C.
need_locales=()
for loc in pt_BR.UTF-8 en_US.UTF-8; do
  locale -a 2>/dev/null | grep -qi "^${loc%%.*}\.utf-\?8$" || need_locales+=("$loc")
done
if ((${#need_locales[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  for loc in "${need_locales[@]}"; do
    $SUDO sed -i "s/^# *\(${loc} UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${loc} UTF-8" /etc/locale.gen || echo "${loc} UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  done
  $SUDO locale-gen >/dev/null
fi
