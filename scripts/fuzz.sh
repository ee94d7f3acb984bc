#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan)
# and runs each for a bounded time; a crash fails the run. Without clang
# there is nothing to do.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz: clang is not installed, fuzz targets skipped"
  exit 0
fi

targets=(packet_fuzz rpc_fuzz parameter_fuzz aarecord_fuzz commandline_fuzz loadimage_fuzz)
seconds=${QUILLON_FUZZ_SECONDS:-15}   # per target
# One input never takes this long (a request's attempts are bounded); one
# that does is a hang and fails the run.
per_input=30
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

CC=clang CXX=clang++ cmake -S . -B build-fuzz "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF \
  -DQUILLON_FOLDERS="runtime;config;serial;packet;rpc;unit;firmware;unitfs;update" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
cmake --build build-fuzz -j 2 --target "${targets[@]}"

for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "== fuzz: $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/bin/$target" -max_total_time="$seconds" -timeout="$per_input" -print_final_stats=0 "$corpus"
done
