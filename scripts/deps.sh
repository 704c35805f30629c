#!/usr/bin/env bash
# Installs what building and the tests need (Debian 12, as root).
#   bash scripts/deps.sh        everything: the build, the servers and clients of the tests
#   bash scripts/deps.sh demo   only what the build and the demo need (embedded H2)
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: run as root (apt-get install)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
build_pkgs=(cmake g++ make googletest libgtest-dev flex bison libmd-dev
  unixodbc unixodbc-dev odbcinst default-jdk-headless libh2-java)
if [ "${1:-}" = demo ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${build_pkgs[@]}"
  exit 0
fi
# DBD::ODBC's own test suite comes from the source package of the release's
# own suite (scripts/dbd_odbc.sh fetches it).
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
cat > /etc/apt/sources.list.d/kvt-src.sources <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt-get update -q
apt-get install -y -q --no-install-recommends "${build_pkgs[@]}" \
  libpostgresql-jdbc-java libhsqldb-java libxerial-sqlite-jdbc-java \
  libderby-java libderbyclient-java \
  postgresql mariadb-server libmariadb-java python3-pyodbc python3-pytest \
  libcsvjdbc-java libhikaricp-java libcommons-dbcp2-java \
  libdbi-perl libdbd-odbc-perl libtest-nowarnings-perl libtest-output-perl dpkg-dev
