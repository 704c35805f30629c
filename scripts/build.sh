#!/usr/bin/env bash
# Builds into build/: with no argument everything (the four driver libraries,
# the tests and the benchmarks), otherwise only the targets named.
#   bash scripts/build.sh                          everything
#   bash scripts/build.sh tarvexbs tarvexhw        two driver libraries
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ $# -eq 0 ]; then
  cmake --build build -j"$jobs"
else
  cmake --build build -j"$jobs" --target "$@"
fi
