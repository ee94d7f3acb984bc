#!/usr/bin/env bash
# A full field update: an RD6 display (card 653) with older software and
# boot loader release 22 and no resource files, served by the simulator
# with line-time emulation (11 bits a byte both ways), updated by
# `quillon -y -l -r <rate>`: the flash programmer, the boot loader, the
# 931 000-byte software, the six language files and the resource container.
# For each rate it prints the bytes that must cross the line (the images
# and files themselves, without framing), the wire-time floor (those bytes
# at rate / 11 bytes a second), the whole run's time from start to end, the
# ratio of the two, and whether the run ended as it should and a second run
# found nothing left to write.
#
#   scripts/bench-update.sh [rate ...]      (default: 115200 921600)
#   BUILD_DIR=build-x scripts/bench-update.sh 921600
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/bench-common.sh
bench_build quillon quillon-unitsim

# Image and file lengths from the catalogue list.
catalogue=firmware/CatalogueList.h
# The last number of the set's or image's lines: its length.
lengths() { grep -E "X\($1," "$catalogue" | sed 's/.*, *\([0-9][0-9]*\)).*/\1/'; }
length() { lengths "$1" | head -n 1; }
set_total() { lengths "$1" | awk -v extra="$2" '{ t += $1 + extra } END { print t + 0 }'; }
programmer=$(length fp_RD6_LPC4337_LARGE_C3)
bootloader=$(length bl_RD6_LPC4337)
software=$(length sw_RD6_LPC4337)
languages=$(set_total lang_RD6 0)
container=$(( $(set_total image_RD6 8) + $(set_total fonts_RD6 8) + 2 ))
payload=$(( programmer + bootloader + software + languages + container ))

printf '%-7s %9s %8s %8s %7s %6s\n' rate bytes floor_s run_s ratio check
for rate in "${rates[@]}"; do
  run="$work/$rate"
  mkdir -p "$run/ports"
  cp "$build/bin/quillon" "$run/quillon"
  {
    echo "linetime on"
    echo "manifest $build/firmware/images/manifest.txt"
    printf 'unit rd6\n  card 653\n  circuit 1\n  product 60\n  software 606 35 0\n  serial 200100\n'
    printf '  unitflags 0x01\n  boot 3 22 0x02\n  buffersize 8192\n  address 0xF0\n  baud 19200\n'
    printf '  bootbaud 9600\n  restart 50\n'
  } >"$run/rd6.scene"
  "$build/bin/quillon-unitsim" --comdir "$run/ports" --port 3 --scene "$run/rd6.scene" >"$run/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q ready "$run/sim.out" 2>/dev/null && break; sleep 0.1; done
  quillon_run() {
    (cd "$run" && VARSELCOMDIR="$run/ports" VARSELLOCKDIR="$run" XDG_CONFIG_HOME="$run/config" \
      ./quillon -y "$@" -r "$rate" 3 </dev/null)
  }
  started=$(date +%s.%N)
  status=0
  quillon_run -l >"$run/first.txt" 2>&1 || status=$?
  ended=$(date +%s.%N)
  check=ok
  if [ "$status" -ne 0 ] || ! grep -q "Success: all operations are complete" "$run/first.txt"; then
    check="FAILED(exit $status)"
  else
    quillon_run >"$run/second.txt" 2>&1 || check="SECOND-RUN-FAILED"
    grep -q "already the correct version" "$run/second.txt" || check=NOT-CURRENT
    if grep -q "Updating Varsel file" "$run/second.txt"; then check=FILES-WRITTEN-AGAIN; fi
  fi
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  awk -v b="$payload" -v r="$rate" -v s="$started" -v e="$ended" -v c="$check" 'BEGIN {
    floor = b * 11 / r
    printf "%-7d %9d %8.2f %8.2f %7.3f %6s\n", r, b, floor, e - s, (e - s) / floor, c
  }'
done
echo "bytes: flash programmer, boot loader, software, language files and resource container, unframed"
echo "floor_s: bytes at rate / 11 bytes a second; run_s: the whole first run; ratio: run_s / floor_s"
