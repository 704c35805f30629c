#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests under AddressSanitizer
# and UBSan, then the whole suite against the real libraries, an embedded H2
# database and a throw-away PostgreSQL server on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KVT_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh; fi
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-asan -DKVT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs")

bash scripts/build.sh

eval "$(bash scripts/pg.sh start)"
trap 'bash scripts/pg.sh stop "$KVT_PG_DIR"' EXIT
export CLASSPATH=/usr/share/java/h2.jar:/usr/share/java/postgresql.jar:/usr/share/java/hsqldb.jar
export JAVA_HOME=/usr/lib/jvm/java-17-openjdk-amd64
(cd build && ctest --output-on-failure -j"$jobs")
