#!/usr/bin/env bash
# The driver's main job: install, build, register the four libraries with
# unixODBC in a private configuration, and talk to them through isql.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KVT_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh; fi
bash scripts/build.sh

cfg=$(mktemp -d "${TMPDIR:-/tmp}/kvt-demo-XXXXXX")
export ODBCSYSINI="$cfg" ODBCINSTINI=odbcinst.ini ODBCINI="$cfg/odbc.ini"
for lib in tarvexhw tarvexbw tarvexbs tarvexhs; do
  sed -e "s|@NAME@|Korvanta $lib|" -e "s|@PATH@|$PWD/build/libsrc/lib$lib.so|" resources/odbcinst.ini.in
done > "$cfg/odbcinst.ini"
cat > "$cfg/odbc.ini" <<INI
[KorvantaH2]
Driver=Korvanta tarvexbs
JDBC=org.h2.Driver
URL=jdbc:h2:mem:demo
INI
echo "== registered drivers"
odbcinst -q -d
export KVT_DEBUGFILE="$cfg/odbc-trace.log"
echo "== isql through unixODBC"
echo "SELECT 1" | isql -v KorvantaH2 || true
echo "== the driver's trace ($KVT_DEBUGFILE)"
cat "$KVT_DEBUGFILE"
