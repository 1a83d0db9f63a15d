#!/usr/bin/env bash
# Makes the README's screenshots: builds (tools/setup.sh), starts the demo shop's web and FTP
# servers on free ports and a virtual X display (Xvfb), and runs build/kestrin_screenshots,
# which walks through an order and saves PNG files into docs/. Re-run it when the look
# changes. The servers and the display stop when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

[ "${KESTRIN_SKIP_SETUP:-}" = 1 ] || bash tools/setup.sh

WORK="$(mktemp -d /tmp/kestrin-shots.XXXXXX)"
FTP_ROOT="$WORK/ftp"
mkdir -p "$FTP_ROOT"

SHOP_LOGS="$WORK"
source tools/demo-shop/servers.sh
cleanup() {
  stop_servers
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_server web-server tools/demo-shop/web_server.py --port 0 --ftp-root "$FTP_ROOT"
export KESTRIN_WEB_SERVER="127.0.0.1:$SERVER_PORT"
start_server ftp-server tools/demo-shop/ftp_server.py --port 0 --root "$FTP_ROOT"
export KESTRIN_FTP_SERVER="127.0.0.1:$SERVER_PORT"
export KESTRIN_BROWSER=/bin/true  # the cart page is not part of the pictures
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME/Desktop"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

mkdir -p docs
xvfb-run -a -s "-screen 0 1280x1024x24" "$ROOT/build/kestrin_screenshots" "$ROOT/docs"
