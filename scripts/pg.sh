#!/usr/bin/env bash
# A throw-away PostgreSQL 15 instance on 127.0.0.1 for the tests. A server
# that does not come up fails the start with the last lines of its log.
#   eval "$(bash scripts/pg.sh start)"   prints the KVT_PG_* variables to export
#   bash scripts/pg.sh stop DIR
set -euo pipefail
PGBIN=${PGBIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
case "${1:-}" in
start)
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kvt-pg-XXXXXX")
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '%s\n' "$password" > "$dir/pwfile"
  run() { if [ "$(id -u)" -eq 0 ]; then su postgres -s /bin/sh -c "$*"; else sh -c "$*"; fi; }
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres "$dir"; fi
  if ! run "'$PGBIN/initdb' -D '$dir/data' -U postgres -A scram-sha-256 --pwfile='$dir/pwfile' >'$dir/initdb.log' 2>&1"; then
    echo "pg.sh: initdb failed; the end of its log:" >&2
    tail -n 20 "$dir/initdb.log" >&2
    exit 1
  fi
  cat >> "$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
max_prepared_transactions = 20
fsync = off
CONF
  if ! run "'$PGBIN/pg_ctl' -D '$dir/data' -l '$dir/server.log' -w -t 60 start >/dev/null"; then
    echo "pg.sh: the server did not start; the end of its log:" >&2
    tail -n 20 "$dir/server.log" >&2 || true
    exit 1
  fi
  rm -f "$dir/pwfile"
  echo "export KVT_PG_DIR='$dir' KVT_PG_PORT=$port KVT_PG_USER=postgres KVT_PG_PASSWORD=$password"
  ;;
stop)
  dir=${2:?directory}
  run() { if [ "$(id -u)" -eq 0 ]; then su postgres -s /bin/sh -c "$*"; else sh -c "$*"; fi; }
  run "'$PGBIN/pg_ctl' -D '$dir/data' -m fast -w stop >/dev/null" || true
  rm -rf "$dir"
  ;;
*) echo "usage: pg.sh start | stop DIR" >&2; exit 2 ;;
esac
