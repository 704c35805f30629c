#!/usr/bin/env bash
# The driver's main job: install, build the four libraries (nothing else),
# register them with unixODBC in a private configuration, and talk to them
# through isql.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KVT_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh demo; fi
bash scripts/build.sh tarvexhw tarvexbw tarvexbs tarvexhs

cfg=$(mktemp -d "${TMPDIR:-/tmp}/kvt-demo-XXXXXX")
export ODBCSYSINI="$cfg" ODBCINSTINI=odbcinst.ini ODBCINI="$cfg/odbc.ini"
for lib in tarvexhw tarvexbw tarvexbs tarvexhs; do
  sed -e "s|@NAME@|Korvanta $lib|" -e "s|@PATH@|$PWD/build/libsrc/lib$lib.so|" resources/odbcinst.ini.in
done > "$cfg/odbcinst.ini"
cat > "$cfg/odbc.ini" <<INI
[KorvantaH2]
Driver=Korvanta tarvexbs
JdbcDriver=org.h2.Driver
URLString=jdbc:h2:mem:demo
UID=sa

[KorvantaH2W]
Driver=Korvanta tarvexhw
JdbcDriver=org.h2.Driver
URLString=jdbc:h2:mem:demo
UID=sa
INI
export CLASSPATH=/usr/share/java/h2.jar
export KVT_DEBUGFILE="$cfg/odbc-trace.log"
echo "== registered drivers"
odbcinst -q -d
cat > "$cfg/demo.sql" <<'SQL'
CREATE TABLE fruit(id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(8,2), picked DATE)
INSERT INTO fruit VALUES (1, 'apple', 1.25, DATE '2026-09-01'), (2, 'pear', 2.10, DATE '2026-09-15'), (3, 'kiwi', NULL, NULL)
UPDATE fruit SET price = 0.99 WHERE name = 'kiwi'
SELECT id, name, price, picked FROM fruit ORDER BY id
SQL
echo "== isql (single-byte library) running SQL against an embedded H2 database"
isql -v KorvantaH2 < "$cfg/demo.sql"
echo "== iusql (wide library)"
iusql -v KorvantaH2W < "$cfg/demo.sql"
echo "== the first lines of the driver's trace ($KVT_DEBUGFILE)"
head -n 40 "$KVT_DEBUGFILE"
