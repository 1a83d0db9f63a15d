#!/usr/bin/env bash
# Runs the program against the local demo shop: sets up and builds (tools/setup.sh), starts
# the shop's web server and FTP server in the background, starts KestrinIndex, and stops the
# two servers again when the program ends. Arguments are passed to the program (the first
# one, when given, is the user ID; without it the login dialog asks: demo / demo1234, or
# "비회원 주문" for a guest order).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

bash tools/setup.sh

FTP_ROOT="$ROOT/tools/demo-shop/data/ftp"
mkdir -p "$FTP_ROOT"
LOGS="$(mktemp -d /tmp/kestrin-demo.XXXXXX)"

SHOP_LOGS="$LOGS"
source tools/demo-shop/servers.sh
trap stop_servers EXIT
trap 'exit 130' INT TERM

start_server web-server tools/demo-shop/web_server.py --port 8080 --ftp-root "$FTP_ROOT"
WEB_PORT="$SERVER_PORT"
start_server ftp-server tools/demo-shop/ftp_server.py --port 2121 --root "$FTP_ROOT"
FTP_PORT="$SERVER_PORT"
echo "Demo shop: web server on 127.0.0.1:$WEB_PORT, FTP server on 127.0.0.1:$FTP_PORT (logs in $LOGS)"

export KESTRIN_WEB_SERVER="127.0.0.1:$WEB_PORT"
export KESTRIN_FTP_SERVER="127.0.0.1:$FTP_PORT"
# The demo FTP server's password, also where the build was configured for a shop's servers.
export KESTRIN_FTP_PASSWORD=Kq7demo
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1  # the banner's browser engine refuses its sandbox as root
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (DISPLAY / WAYLAND_DISPLAY): the window cannot be shown." >&2
fi

status=0
"$ROOT/build/app/KestrinIndex" "$@" || status=$?
exit "$status"
