#!/usr/bin/env bash
# Makes the README's screenshots: builds (tools/setup.sh), starts the demo shop's web and FTP
# servers on free ports and a virtual X display (Xvfb), and runs build/kestrin_screenshots,
# which walks through an order and saves PNG files into docs/. Re-run it when the look
# changes. The servers and the display stop when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

[ "${KESTRIN_SKIP_SETUP:-}" = 1 ] || bash tools/setup.sh

PYTHON=/usr/bin/python3  # Debian's Python, which has python3-pyftpdlib
WORK="$(mktemp -d /tmp/kestrin-shots.XXXXXX)"
FTP_ROOT="$WORK/ftp"
mkdir -p "$FTP_ROOT"

PIDS=()
stop_servers() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap stop_servers EXIT
trap 'exit 130' INT TERM

# Starts a server script and waits for its "PORT <n>" line; the port is left in SERVER_PORT.
SERVER_PORT=""
start_server() {
  local name="$1"
  shift
  "$PYTHON" "$@" >"$WORK/$name.out" 2>"$WORK/$name.log" &
  local pid=$!
  PIDS+=("$pid")
  local word port
  for _ in $(seq 1 100); do
    if [ -s "$WORK/$name.out" ] && read -r word port <"$WORK/$name.out" && [ "$word" = "PORT" ]; then
      SERVER_PORT="$port"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "The demo shop's $name did not start:" >&2
  cat "$WORK/$name.log" >&2 || true
  return 1
}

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
