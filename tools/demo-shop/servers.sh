# Starting and stopping the demo shop's servers, for the scripts in tools/ that source this
# file. Before sourcing, set SHOP_LOGS to a folder for the servers' output and logs. The
# caller stops the servers with stop_servers (from its EXIT trap).

PYTHON=/usr/bin/python3  # Debian's Python, which has python3-pyftpdlib

PIDS=()
stop_servers() {
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}

# Starts a server script in the background and waits for its "PORT <n>" line; the port is
# left in SERVER_PORT. (No command substitution: the server must stay a child of the calling
# shell, so that it is stopped on exit.)
SERVER_PORT=""
start_server() {
  local name="$1"
  shift
  "$PYTHON" "$@" >"$SHOP_LOGS/$name.out" 2>"$SHOP_LOGS/$name.log" &
  local pid=$!
  PIDS+=("$pid")
  local word port
  for _ in $(seq 1 100); do
    if [ -s "$SHOP_LOGS/$name.out" ] && read -r word port <"$SHOP_LOGS/$name.out" && [ "$word" = "PORT" ]; then
      SERVER_PORT="$port"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "The demo shop's $name did not start. Its log ($SHOP_LOGS/$name.log):" >&2
  cat "$SHOP_LOGS/$name.log" >&2 || true
  return 1
}
