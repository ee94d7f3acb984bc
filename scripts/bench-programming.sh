#!/usr/bin/env bash
# MCU flash programming speed: the largest software image (931 000 bytes)
# through the plain large-record form and the overlapped 128-byte form, with
# the program's port wired in-process to the unit simulator under line-time
# emulation (11 bits a byte both ways), at each rate and flash write time.
# For each run it prints the time, the payload rate and its fraction of the
# line's byte rate (rate / 11), the share of the line the program's frames
# used, the form's frame-overhead limit, and whether the flash then holds
# the image byte for byte.
#
#   scripts/bench-programming.sh [--rates 115200,921600] [--writeus 0,4]
#   BUILD_DIR=build-x scripts/bench-programming.sh
#
# --writeus is the simulated flash write time in microseconds a byte (4 is
# about what an LPC part takes for a 256-byte page).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

if [ ! -x "$build/bin/quillon-programming-bench" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target quillon-programming-bench
fi
exec "$build/bin/quillon-programming-bench" "$@"
