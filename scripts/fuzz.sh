#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan) and runs each for a
# bounded time: bash scripts/fuzz.sh [seconds per target, default 60].
# Needs clang, libclang-rt-14-dev, flex and bison.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
out=${KVT_FUZZ_DIR:-build-fuzz}
mkdir -p "$out/gen" "$out/work"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I libsrc -I "$out/gen")

bison -o "$out/gen/scr_gram.cpp" --header="$out/gen/scr_gram.hpp" libsrc/scrs/scr_gram.y
flex -o "$out/gen/scr_scan.cpp" libsrc/scrs/scr_scan.l
clang++ "${flags[@]}" -Wno-unused-function tests/fuzz/fuzz_scrsql.cpp libsrc/scrs/scr_tree.cpp \
  libsrc/scrs/scr_analyse.cpp libsrc/drv_jdbc/sql_template.cpp "$out/gen/scr_gram.cpp" "$out/gen/scr_scan.cpp" \
  libsrc/util/*.cpp libsrc/platform/*.cpp -lpthread -ldl -o "$out/fuzz_scrsql"
clang++ "${flags[@]}" libsrc/util/connstr.cpp libsrc/util/str_util.cpp tests/fuzz/fuzz_connstr.cpp \
  -o "$out/fuzz_connstr"
clang++ "${flags[@]}" libsrc/util/sql_analyse.cpp tests/fuzz/fuzz_sql_analyse.cpp \
  -o "$out/fuzz_sql_analyse"

# Each target starts from its seeds (copied: libFuzzer adds what it finds to
# the first corpus directory) and stops at the first crash, leak or timeout.
rm -rf "$out/work/scrsql" && cp -r tests/fuzz/scrsql_corpus "$out/work/scrsql"
"$out/fuzz_scrsql" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "$out/work/scrsql"
mkdir -p "$out/work/connstr"
"$out/fuzz_connstr" -max_total_time="$secs" -timeout=10 "$out/work/connstr"
# Escapes nested deep in a long text: the limit and the linear scan are tried
# from the start.
rm -rf "$out/work/sql_analyse" && mkdir -p "$out/work/sql_analyse"
printf '\000select {fn ucase(?)}, {call p(?)} from t' > "$out/work/sql_analyse/seed-escapes"
{ printf '\000select '; for _ in $(seq 300); do printf '{fn ucase('; done; printf '?'; for _ in $(seq 300); do printf ')}'; done; } \
  > "$out/work/sql_analyse/seed-deep"
"$out/fuzz_sql_analyse" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "$out/work/sql_analyse"
