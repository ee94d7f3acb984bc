#!/usr/bin/env bash
# Builds and runs every test: the plain build, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz targets for
# a short bounded time (when clang is on the machine), then the Windows
# build under Wine (when the mingw-w64 compilers and Wine are there).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

echo "== plain build and tests"
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz targets"
  scripts/fuzz.sh
fi

# Skipped with a note when the mingw-w64 compilers or Wine are missing.
echo "== Windows leg: quillon.exe and its tests under Wine"
scripts/test-windows.sh
echo "== all tests passed"
