#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests under AddressSanitizer
# and UBSan, then the whole suite against the real libraries, an embedded H2
# database and throw-away PostgreSQL, MariaDB and Derby servers on 127.0.0.1,
# the driver tests and the through-unixODBC groups that free, cancel and
# scroll again against the sanitized libraries, and DBD::ODBC's own test
# suite on both servers.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KVT_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh; fi
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-asan -DKVT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs" -L unit)

bash scripts/build.sh

# Throw-away servers on loopback; one that does not start ends the run with
# the end of its own log.
stop_servers() {
  if [ -n "${KVT_PG_DIR:-}" ]; then bash scripts/pg.sh stop "$KVT_PG_DIR"; fi
  if [ -n "${KVT_MY_DIR:-}" ]; then bash scripts/mariadb.sh stop "$KVT_MY_DIR"; fi
  if [ -n "${KVT_DERBY_DIR:-}" ]; then bash scripts/derby.sh stop "$KVT_DERBY_DIR"; fi
}
trap stop_servers EXIT
servers=$(bash scripts/pg.sh start)
eval "$servers"
servers=$(bash scripts/mariadb.sh start)
eval "$servers"
servers=$(bash scripts/derby.sh start)
eval "$servers"
export CLASSPATH=/usr/share/java/h2.jar:/usr/share/java/postgresql.jar:/usr/share/java/hsqldb.jar:/usr/share/java/sqlite-jdbc.jar:/usr/share/java/mariadb-java-client.jar
export CLASSPATH=$CLASSPATH:/usr/share/java/derbyclient.jar:/usr/share/java/derby.jar
export CLASSPATH=$CLASSPATH:/usr/share/java/csvjdbc.jar
# A pooling data source (HikariCP) and the logging API it needs, without a logger.
export CLASSPATH=$CLASSPATH:/usr/share/java/HikariCP.jar:/usr/share/java/slf4j-api.jar:/usr/share/java/slf4j-nop.jar
# A second pool (DBCP2) with its object pool and its logging API.
export CLASSPATH=$CLASSPATH:/usr/share/java/commons-dbcp2.jar:/usr/share/java/commons-pool2.jar:/usr/share/java/commons-logging.jar
export JAVA_HOME=/usr/lib/jvm/java-17-openjdk-amd64
(cd build && ctest --output-on-failure -j"$jobs")

# The driver libraries under the sanitizers: every direct and in-process
# driver test, and through unixODBC the parameter tests (arrays, output
# parameters, data at execution), one connection shared by threads, and
# what frees, cancels and scrolls (the cursor types, positioned and bulk
# changes, statements left to the disconnect or the process's end, cancels
# and timeouts) on every source; the whole through-unixODBC
# set under the sanitizers would more than double the run. The VM traps
# SIGSEGV on purpose: the sanitizer leaves those signals to it; its runtime is
# preloaded for the programs the tests start (isql, the trace child).
asan_rt=$(c++ -print-file-name=libasan.so)
asan_env=(env LD_PRELOAD="$asan_rt"
  ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0
  UBSAN_OPTIONS=print_stacktrace=1)
(cd build-asan && "${asan_env[@]}" ctest --output-on-failure -j"$jobs" -L driver)
groups='Params|SharedConnection|StaticCursor|KeysetCursor|DynamicCursor|DynamicChanges|SetPosChanges'
groups+='|StaticChanges|BulkOps|ChangeRules|CursorLeftovers|Disconnects|Liveness'
(cd build-asan && "${asan_env[@]}" ctest --output-on-failure -j"$jobs" -R "^Sources/($groups)\.|^LockByUpdate\.")

# A client's own test suite: DBD::ODBC's t/ on both servers, wide and single-byte.
bash scripts/dbd_odbc.sh
