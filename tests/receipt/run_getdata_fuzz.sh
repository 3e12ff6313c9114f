#!/usr/bin/env bash
# Builds the interpreter's libFuzzer target with clang and runs it for a
# bounded time. Exits 77 (skipped) when clang++ or its fuzzer runtime is
# missing. Arguments: work folder, seconds, then -I folders and sources.
set -euo pipefail
work=$1
seconds=$2
shift 2

clang=$(command -v clang++ || true)
if [ -z "$clang" ]; then
  echo "getdata_fuzz: clang++ not found, skipped"
  exit 77
fi
mkdir -p "$work/corpus"
probe="$work/probe.cpp"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe"
if ! "$clang" -fsanitize=fuzzer "$probe" -o "$work/probe" 2>/dev/null; then
  echo "getdata_fuzz: clang++ has no libFuzzer runtime, skipped"
  exit 77
fi

"$clang" -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$@" -o "$work/getdata_fuzz"

# Seeds: the checked-in print files, each behind three settings bytes.
if [ -n "${ERMOLUX_FUZZ_SEEDS:-}" ]; then
  n=0
  for file in "$ERMOLUX_FUZZ_SEEDS"/*.prn; do
    for settings in '\x00\x00\x00' '\x41\x2a\x01' '\x96\x31\x02'; do
      n=$((n + 1))
      { printf "$settings"; cat "$file"; } >"$work/corpus/seed$n"
    done
  done
fi

cd "$work"
ASAN_OPTIONS=detect_leaks=1 ./getdata_fuzz -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=1024 -max_len=16384 -print_final_stats=1 corpus
