#!/usr/bin/env bash
# A throw-away MariaDB instance on 127.0.0.1 for the tests, with a private
# data directory and a test database of its own.
#   eval "$(bash scripts/mariadb.sh start)"   prints the KVT_MY_* variables to export
#   bash scripts/mariadb.sh stop DIR
# A server that does not come up fails the start with the last lines of its log.
set -euo pipefail
case "${1:-}" in
start)
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kvt-my-XXXXXX")
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  user=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then user=mysql; fi
  chmod 0755 "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown "$user" "$dir"; fi
  if ! mariadb-install-db --no-defaults --user="$user" --datadir="$dir/data" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; then
    echo "mariadb.sh: initialising the data directory failed:" >&2
    tail -n 20 "$dir/install.log" >&2
    exit 1
  fi
  # A small server: tests open many short connections, not much data.
  mariadbd --no-defaults --user="$user" --datadir="$dir/data" --socket="$dir/sock" \
    --pid-file="$dir/pid" --log-error="$dir/server.log" --bind-address=127.0.0.1 --port="$port" \
    --skip-name-resolve --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
    --innodb-flush-log-at-trx-commit=0 --max-connections=500 --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci >/dev/null 2>&1 &
  for _ in $(seq 1 120); do
    if mariadb --no-defaults -uroot --socket="$dir/sock" -e 'SELECT 1' >/dev/null 2>&1; then break; fi
    sleep 0.5
  done
  if ! mariadb --no-defaults -uroot --socket="$dir/sock" -e 'SELECT 1' >/dev/null 2>&1; then
    echo "mariadb.sh: the server did not start; the end of its log:" >&2
    tail -n 20 "$dir/server.log" >&2 || true
    exit 1
  fi
  mariadb --no-defaults -uroot --socket="$dir/sock" <<SQL
CREATE DATABASE kvt;
CREATE USER 'kvt'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'kvt'@'127.0.0.1' WITH GRANT OPTION;
SQL
  echo "export KVT_MY_DIR='$dir' KVT_MY_PORT=$port KVT_MY_USER=kvt KVT_MY_PASSWORD=$password KVT_MY_DB=kvt"
  ;;
stop)
  dir=${2:?directory}
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
  ;;
*) echo "usage: mariadb.sh start | stop DIR" >&2; exit 2 ;;
esac
