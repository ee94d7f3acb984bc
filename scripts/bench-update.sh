#!/usr/bin/env bash
# A full field update: an RD6 display (card 653) with older software and
# boot loader release 22 and no resource files, served by the simulator
# with line-time emulation (11 bits a byte both ways), updated by
# `quillon -y -l -r <rate>`: the flash programmer, the boot loader, the
# 931 000-byte software, the six language files and the resource container.
# It runs in each transfer form (plain: large records; overlapped: `-o`,
# 128-byte pieces with several on the line, which waits for the unit's CTS:
# a pseudo-terminal has none, so quillon runs with the quillon-ptycts
# library preloaded, which reports CTS on for it), through every USB adapter
# profile of the simulator and with every flash timing (zero: the flash
# takes no time; datasheet: the LPC4337's sector erase and page write times,
# the unit silent while busy), at each rate, and prints one row per form,
# profile, flash timing and rate:
#
#   bytes      the bytes that must cross the line (images and files, unframed)
#   floor_s    those bytes at rate / 11 bytes a second
#   framed_s   the frames the run's transfers put on the line (the "Bytes
#              sent" figures of its log: headers, CRCs and the form's pieces
#              included) at the same rate
#   flash_s    the flash's own time no transfer form hides (the erase of the
#              software area and the last page of each image); 0 for zero
#   run_s      the whole first run, start to end
#   x_floor    run_s / (floor_s + flash_s)
#   bound_x    (framed_s + flash_s + the update's fixed pauses, and in the
#              plain form the page writes each record waits for) / (floor_s +
#              flash_s): the x_floor of a run that spent nothing else
#   x_ideal    run_s over the ideal profile's in the same form, flash timing
#              and rate
#   connect_s  start to connected (the unit's identity read), from the log
#   check      whether the run ended as it should and a second run found
#              nothing left to write (and, overlapped, that the transfers
#              took that form)
#
# and then, per row, where the time went, from the run's own log time
# stamps: discovery, connection, boot loader entry, programmer download,
# erase, programming, files and restart.
#
#   scripts/bench-update.sh [rate ...]      (default: 115200 921600)
#   FORMS=overlapped PROFILES="ideal ftdi16ms" FLASH=datasheet JOBS=4 scripts/bench-update.sh 921600
#   BUILD_DIR=build-x scripts/bench-update.sh 921600
#
# FORMS (default: plain overlapped), PROFILES (default: ideal usb1ms ftdi1ms
# ftdi16ms ftdi16ms+sysfs) and FLASH (default: zero datasheet) choose the
# rows; a profile with "+sysfs" has the
# simulator publish the adapter's latency_timer file in a sysfs folder that
# quillon is pointed at (QUILLON_SYSFS_DIR), as the Linux driver does: the
# program lowers the timer for the run. JOBS (default 1) runs that many updates
# side by side, each with its own simulator and port. KEEP=DIR keeps the
# runs' folders (logs, console text) in DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/bench-common.sh
bench_build quillon quillon-unitsim
preload_lib=$build/lib/quillon-ptycts.so
[ -f "$preload_lib" ] || cmake --build "$build" -j 2 --target quillon-ptycts
profiles=(${PROFILES:-ideal usb1ms ftdi1ms ftdi16ms ftdi16ms+sysfs})
timings=(${FLASH:-zero datasheet})
forms=(${FORMS:-plain overlapped})
jobs=${JOBS:-1}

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
# The LPC4337's own time for the update (datasheet timing): the software
# area 0x1A004000-0x1B06B7FF touches 27 sectors of 100 ms, and the last
# page (1 ms) of the boot loader and of the software is written after its
# bytes are in.
datasheet_flash_s=2.702
# The update's fixed pauses: 100 ms once the programmer is started and the
# 1000 ms before the unit is looked for again after its restart.
pauses_s=1.10

# One update; writes its row and its breakdown into the run folder.
run_one() {  # form profile timing rate
  local form=$1 profile=$2 timing=$3 rate=$4
  local run="$work/$form-$profile-$timing-$rate"
  local adapter=${profile%+sysfs} sysfs=()
  [ "$adapter" != "$profile" ] && sysfs=(--sysfs "$run/sys")
  mkdir -p "$run/ports"
  cp "$build/bin/quillon" "$run/quillon"
  {
    echo "linetime on"
    echo "adapter $adapter"
    echo "manifest $build/firmware/images/manifest.txt"
    printf 'unit rd6\n  card 653\n  circuit 1\n  product 60\n  software 606 35 0\n  serial 200100\n'
    printf '  unitflags 0x01\n  boot 3 22 0x02\n  buffersize 8192\n  address 0xF0\n  baud 19200\n'
    printf '  bootbaud 9600\n  restart 50\n  flashtiming %s\n' "$timing"
  } >"$run/rd6.scene"
  "$build/bin/quillon-unitsim" --comdir "$run/ports" --port 3 --scene "$run/rd6.scene" \
    "${sysfs[@]}" >"$run/sim.out" 2>&1 &
  local sim=$!
  for _ in $(seq 100); do grep -q ready "$run/sim.out" 2>/dev/null && break; sleep 0.1; done
  local preload= option=()
  [ "$form" = overlapped ] && preload=$preload_lib option=(-o)
  quillon_run() {
    (cd "$run" && VARSELCOMDIR="$run/ports" VARSELLOCKDIR="$run" XDG_CONFIG_HOME="$run/config" \
      QUILLON_SYSFS_DIR="$run/sys" LD_PRELOAD=$preload ./quillon -y "${option[@]}" "$@" -r "$rate" 3 </dev/null)
  }
  local started ended status=0 check=ok
  started=$(date +%s.%N)
  quillon_run -l >"$run/first.txt" 2>&1 || status=$?
  ended=$(date +%s.%N)
  local log
  log=$(ls "$run"/LogFiles/*.log 2>/dev/null | head -n 1 || true)
  if [ "$status" -ne 0 ] || ! grep -q "Success: all operations are complete" "$run/first.txt"; then
    check="FAILED(exit $status)"
  else
    quillon_run >"$run/second.txt" 2>&1 || check="SECOND-RUN-FAILED"
    grep -q "already the correct version" "$run/second.txt" || check=NOT-CURRENT
    if grep -q "Updating Varsel file" "$run/second.txt"; then check=FILES-WRITTEN-AGAIN; fi
  fi
  # An overlapped row counts only when the transfers really took that form.
  if [ "$form" = overlapped ] && ! grep -q -- "-- using overlapped (duplex) comms" "${log:-/dev/null}"; then
    check=NOT-OVERLAPPED
  fi
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  local flash=0
  [ "$timing" = datasheet ] && flash=$datasheet_flash_s
  # Phases from the log's millisecond stamps: each starts at the first line
  # of its marker; the erase is the wait from each "Writing to MCU flash"
  # to the first block after it. The frames are the "Bytes sent" figures of
  # the transfers (programmer, images, files).
  awk -v m="$form" -v p="$profile" -v t="$timing" -v r="$rate" -v b="$payload" -v f="$flash" \
      -v z="$pauses_s" -v s="$started" -v e="$ended" -v c="$check" '
    function ms(line) { return substr(line, 1, 6) + 0 }
    { last = ms($0) }
    /: Bytes sent = [0-9]+ :/ { framed += $5 }
    # A plain record waits for its own page writes (LPC4337: 1 ms for 512 bytes).
    m == "plain" && f > 0 && /: Programming \$[0-9A-F]+\([0-9]+\)/ {
      n = $3; sub(/.*\(/, "", n); sub(/\).*/, "", n); pages += n / 512
    }
    /: Connecting to Varsel unit\.\.\./ && !conn { conn = ms($0) }
    /: FieldUpdateUnit/ && !connected { connected = ms($0) }
    /: InitialiseForUpdate/ && !boot { boot = ms($0) }
    /: Downloading programmer\.\.\./ && !dl { dl = ms($0) }
    /: (Preparing to update Boot Loader|Updating Varsel software)/ && !prog { prog = ms($0) }
    /: Writing to MCU flash/ { writing = ms($0) }
    /: Programming \$/ && writing { erase += ms($0) - writing; writing = 0 }
    /: Updating Varsel file/ && !files { files = ms($0) }
    /: restarting unit/ && !restart { restart = ms($0) }
    END {
      run = e - s
      floor = b * 11 / r
      framed = framed * 11 / r
      # flash_s holds the last page of each of the two images already.
      waits = pages > 2 ? (pages - 2) / 1000 : 0
      printf "%-10s %-14s %-9s %-7d %9d %8.2f %8.2f %8.2f %8.2f %8.3f %8.3f %%s %9.2f %s\n", m, p, t, r, b,
        floor, framed, f, run, run / (floor + f), (framed + f + waits + z) / (floor + f), connected / 1000, c
      printf "%-10s %-14s %-9s %-7d %9.2f %10.2f %8.2f %8.2f %6.2f %8.2f %6.2f %8.2f\n", m, p, t, r,
        conn / 1000, (connected - conn) / 1000, (dl - connected) / 1000, (prog - dl) / 1000,
        erase / 1000, (files - prog - erase) / 1000, (restart - files) / 1000, (last - restart) / 1000
    }' "${log:-/dev/null}" >"$run/rows"
}

# Runs every row, JOBS at a time.
for rate in "${rates[@]}"; do
  for timing in "${timings[@]}"; do
    for form in "${forms[@]}"; do
      for profile in "${profiles[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.5; done
        run_one "$form" "$profile" "$timing" "$rate" &
      done
    done
  done
done
wait
if [ -n "${KEEP:-}" ]; then cp -r "$work" "$KEEP"; fi

printf '%-10s %-14s %-9s %-7s %9s %8s %8s %8s %8s %8s %8s %8s %9s %s\n' form profile flash rate bytes \
  floor_s framed_s flash_s run_s x_floor bound_x x_ideal connect_s check
for rate in "${rates[@]}"; do
  for timing in "${timings[@]}"; do
    for form in "${forms[@]}"; do
      ideal=$(awk 'NR == 1 { print $9 }' "$work/$form-ideal-$timing-$rate/rows" 2>/dev/null || true)
      for profile in "${profiles[@]}"; do
        row=$(head -n 1 "$work/$form-$profile-$timing-$rate/rows")
        x=$(awk -v i="$ideal" -v run="$(echo "$row" | awk '{ print $9 }')" \
          'BEGIN { if (i > 0) printf "%8.3f", run / i; else printf "%8s", "-" }')
        printf "${row/\%s/%s}\n" "$x"
      done
    done
  done
done
echo "floor_s: bytes at rate / 11 bytes a second; framed_s: the frames the transfers sent, at the same"
echo "rate; flash_s: erase and last pages (datasheet timing); bound_x: the x_floor of a run that took"
echo "only framed_s, flash_s, the update's fixed pauses (${pauses_s} s) and, plain, each record's page writes"
echo
printf '%-10s %-14s %-9s %-7s %9s %10s %8s %8s %6s %8s %6s %8s\n' form profile flash rate discovery \
  connection bootentry download erase program files restart
for rate in "${rates[@]}"; do
  for timing in "${timings[@]}"; do
    for form in "${forms[@]}"; do
      for profile in "${profiles[@]}"; do sed -n 2p "$work/$form-$profile-$timing-$rate/rows"; done
    done
  done
done
echo "seconds from the run's log: discovery to \"Connecting\", connection to the identity read,"
echo "bootentry to the programmer download, download, erase (the waits after \"Writing to MCU flash\"),"
echo "program (both images, less the erase), files (to the restart), restart (to the end)"
