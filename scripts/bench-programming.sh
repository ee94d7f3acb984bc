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
#   scripts/bench-programming.sh [rate ...]     (default: 115200 921600)
#   WRITE_US="0 4" scripts/bench-programming.sh
#   BUILD_DIR=build-x scripts/bench-programming.sh
#
# WRITE_US lists the simulated flash write times in microseconds a byte
# (default 0 and 4; 4 is about what an LPC part takes for a 256-byte page).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/bench-common.sh
bench_build quillon-programming-bench
write_us=${WRITE_US:-0 4}
"$build/bin/quillon-programming-bench" --rates "$(IFS=,; echo "${rates[*]}")" \
  --writeus "$(echo $write_us | tr ' ' ,)"
