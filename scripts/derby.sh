#!/usr/bin/env bash
# A throw-away Derby network server on 127.0.0.1 for the tests, with its
# databases in a temporary directory. A server that does not come up fails
# the start with the last lines of its log.
#   eval "$(bash scripts/derby.sh start)"   prints the KVT_DERBY_* variables to export
#   bash scripts/derby.sh stop DIR
set -euo pipefail
JAVA=${JAVA_HOME:+$JAVA_HOME/bin/}java
jars=/usr/share/java/derbynet.jar:/usr/share/java/derby.jar
control() { "$JAVA" -cp "$jars" org.apache.derby.drda.NetworkServerControl "$@"; }
case "${1:-}" in
start)
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kvt-derby-XXXXXX")
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  echo "$port" > "$dir/port"
  # Loopback only, and no security manager of Derby's own: the tests'
  # server holds throw-away data.
  (cd "$dir" && exec "$JAVA" -Dderby.system.home="$dir" -cp "$jars" org.apache.derby.drda.NetworkServerControl \
    start -h 127.0.0.1 -p "$port" -noSecurityManager >"$dir/server.log" 2>&1) &
  echo $! > "$dir/pid"
  for _ in $(seq 1 120); do
    if control ping -h 127.0.0.1 -p "$port" >/dev/null 2>&1; then break; fi
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
    sleep 0.5
  done
  if ! control ping -h 127.0.0.1 -p "$port" >/dev/null 2>&1; then
    echo "derby.sh: the server did not start; the end of its log:" >&2
    tail -n 20 "$dir/server.log" >&2 || true
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -rf "$dir"
    exit 1
  fi
  echo "export KVT_DERBY_DIR='$dir' KVT_DERBY_PORT=$port"
  ;;
stop)
  dir=${2:?directory}
  if [ -f "$dir/port" ]; then control shutdown -h 127.0.0.1 -p "$(cat "$dir/port")" >/dev/null 2>&1 || true; fi
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    for _ in $(seq 1 40); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.25
    done
    kill "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
  ;;
*) echo "usage: derby.sh start | stop DIR" >&2; exit 2 ;;
esac
