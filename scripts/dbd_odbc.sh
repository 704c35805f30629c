#!/usr/bin/env bash
# Runs DBD::ODBC's own test suite (t/ of DBD-ODBC 1.61, from Debian's source
# package) with Debian's built DBD::ODBC through unixODBC: a wide and a
# single-byte library, each on PostgreSQL and on MariaDB, each run in a
# database of its own made for it and dropped after. Needs the servers of
# scripts/pg.sh and scripts/mariadb.sh (KVT_PG_*, KVT_MY_*), CLASSPATH and
# JAVA_HOME. Files allowed to fail are listed in tests/dbd/expected.txt; a
# failure not listed there, or a listed file that passes, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=1.61
sha256=96def438c9610d72d0e24d007ea0eacd0059b5203c17eadb623bdea22fa9f40a
cache=${KVT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korvanta}
suite=$cache/DBD-ODBC-$version
expected=$root/tests/dbd/expected.txt

# The suite is fetched once; the downloaded code runs only when it is the
# tarball pinned above.
fetch_suite() {
  if [ -f "$suite/t/ODBCTEST.pm" ]; then return; fi
  mkdir -p "$cache"
  local tmp tarball
  tmp=$(mktemp -d "$cache/fetch-XXXXXX")
  tarball=$tmp/libdbd-odbc-perl_$version.orig.tar.gz
  # The archive may refuse the Debian part of the source package: only the
  # upstream tarball matters, so the exit status does not.
  (cd "$tmp" && apt-get source --download-only libdbd-odbc-perl >apt.log 2>&1) || true
  if [ ! -f "$tarball" ]; then
    echo "dbd_odbc.sh: apt-get source did not fetch $(basename "$tarball") (scripts/deps.sh adds the deb-src entry); its output:" >&2
    tail -n 20 "$tmp/apt.log" >&2
    rm -rf "$tmp"
    exit 1
  fi
  if [ "$(sha256sum "$tarball" | cut -d' ' -f1)" != "$sha256" ]; then
    echo "dbd_odbc.sh: $(basename "$tarball") does not have the pinned SHA-256 $sha256; not unpacked" >&2
    rm -rf "$tmp"
    exit 1
  fi
  tar -xzf "$tarball" -C "$tmp" "DBD-ODBC-$version/t"
  rm -rf "$suite"
  mv "$tmp/DBD-ODBC-$version" "$suite"
  rm -rf "$tmp"
}

pg_sql() { PGPASSWORD=$KVT_PG_PASSWORD psql -qX -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$KVT_PG_PORT" -U "$KVT_PG_USER" -d postgres -c "$1"; }
my_sql() { MYSQL_PWD=$KVT_MY_PASSWORD mariadb --no-defaults -h 127.0.0.1 -P "$KVT_MY_PORT" -u "$KVT_MY_USER" -e "$1"; }

# A run: its name (as expected.txt names it), library, engine.
runs=("pg-wide tarvexhw pg" "pg-single tarvexbs pg" "my-wide tarvexhw my" "my-single tarvexbs my")
made=()
cleanup() {
  local d
  for d in "${made[@]}"; do
    case "$d" in
    pg:*) pg_sql "DROP DATABASE IF EXISTS ${d#pg:} WITH (FORCE)" || true ;;
    my:*) my_sql "DROP DATABASE IF EXISTS ${d#my:}" || true ;;
    esac
  done
  rm -rf "${cfg:-}"
}
trap cleanup EXIT

fetch_suite
cfg=$(mktemp -d "${TMPDIR:-/tmp}/kvt-dbd-XXXXXX")
export ODBCSYSINI="$cfg" ODBCINSTINI=odbcinst.ini ODBCINI="$cfg/odbc.ini"
for lib in tarvexhw tarvexbs; do
  sed -e "s|@NAME@|Korvanta $lib|" -e "s|@PATH@|$root/build/libsrc/lib$lib.so|" resources/odbcinst.ini.in
done > "$cfg/odbcinst.ini"

# Each run gets a database of its own, so the four run side by side (the
# suite's files share table names and run one after another). PostgreSQL
# gets the URL options the README recommends; MariaDB Connector/J its
# defaults (found rows as the update count, which SQLRowCount means) and
# allowMultiQueries, without which a batch of statements is refused and the
# suite's multiple-result tests skip.
start=$SECONDS
pids=()
for run in "${runs[@]}"; do
  read -r name lib engine <<<"$run"
  dsn=kvt_dbd_${name/-/_}
  db=${dsn}_$$
  case "$engine" in
  pg) pg_sql "CREATE DATABASE $db"
      url="jdbc:postgresql://127.0.0.1:$KVT_PG_PORT/$db?stringtype=unspecified&autosave=always"
      jdbc=org.postgresql.Driver user=$KVT_PG_USER pass=$KVT_PG_PASSWORD ;;
  my) my_sql "CREATE DATABASE $db"
      url="jdbc:mariadb://127.0.0.1:$KVT_MY_PORT/$db?allowMultiQueries=true"
      jdbc=org.mariadb.jdbc.Driver user=$KVT_MY_USER pass=$KVT_MY_PASSWORD ;;
  esac
  made+=("$engine:$db")
  printf '[%s]\nDriver=Korvanta %s\nJdbcDriver=%s\nURLString=%s\n\n' "$dsn" "$lib" "$jdbc" "$url" >> "$cfg/odbc.ini"
  # A hanging file ends the run without prove's summary, which fails it.
  (cd "$suite" && DBI_DSN="dbi:ODBC:$dsn" DBI_USER=$user DBI_PASS=$pass timeout 1200 prove -I t t/) \
    > "$cfg/$name.log" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
seconds=$((SECONDS - start))

# The files a run may fail: "file runs reason" lines, runs a comma list or *.
allowed() {
  awk -v run="$1" '!/^#/ && NF >= 2 { n = split($2, r, ","); for (i = 1; i <= n; i++) if (r[i] == run || r[i] == "*") print $1 }' "$expected" | sort -u
}

status=0
for run in "${runs[@]}"; do
  read -r name lib engine <<<"$run"
  log=$cfg/$name.log
  echo "== DBD::ODBC $version t/ on $name (Korvanta $lib)"
  cat "$log"
  if ! grep -q '^Result: ' "$log"; then
    echo "dbd_odbc.sh: $name: prove ended without its summary" >&2
    status=1
  fi
  failed=$(sed -n '/^Test Summary Report/,$s|^t/\([^ ]*\.t\) .*|\1|p' "$log" | sort -u)
  for f in $(comm -23 <(printf '%s\n' $failed) <(allowed "$name")); do
    echo "dbd_odbc.sh: $name: t/$f failed and is not in tests/dbd/expected.txt" >&2
    status=1
  done
  for f in $(comm -13 <(printf '%s\n' $failed) <(allowed "$name")); do
    echo "dbd_odbc.sh: $name: t/$f passes now: take it off tests/dbd/expected.txt" >&2
    status=1
  done
done
echo "== DBD::ODBC t/: four runs side by side in $seconds s"
exit "$status"
