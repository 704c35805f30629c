#!/usr/bin/env bash
# Installs what building, the demo and the tests need (Debian 12, as root).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: run as root (apt-get install)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends \
  cmake g++ make googletest libgtest-dev \
  unixodbc unixodbc-dev odbcinst \
  default-jdk-headless libh2-java libpostgresql-jdbc-java libhsqldb-java libxerial-sqlite-jdbc-java \
  libmd-dev postgresql mariadb-server libmariadb-java python3-pyodbc python3-pytest flex bison
