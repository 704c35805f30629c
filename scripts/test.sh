#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests under AddressSanitizer
# and UBSan, then the whole suite against the real libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KVT_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh; fi
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-asan -DKVT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs")

bash scripts/build.sh
(cd build && ctest --output-on-failure -j"$jobs")
