#!/usr/bin/env bash
# File write speed: a 128 KiB file written through the file window in the
# G form and in the H form, by quillon-filewriter against the simulator with
# --linetime (the PC's bytes reach the unit, and its acknowledgements come
# back, no faster than the line allows), once at each rate. For each run it
# prints the payload, the write time from the run's figures line, the
# payload rate, its fraction of the line's byte rate (rate / 11) beside the
# limit the frame sets (128 bytes in 143 in the G form, 144 in the H form),
# and whether the unit then holds the file byte for byte.
#
#   scripts/bench-files.sh [rate ...]     (default: 115200 921600)
#   BUILD_DIR=build-x scripts/bench-files.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/bench-common.sh
bench_build quillon-filewriter quillon-unitsim
size=131072

printf '%-7s %-4s %8s %8s %9s %8s %6s %6s\n' rate form payload write_s "bytes/s" fraction limit check
for rate in "${rates[@]}"; do
  for form in g h; do
    run="$work/$rate-$form"
    mkdir -p "$run/ports"
    printf 'unit rd6\n  card 653\n  circuit 6\n  software 609 38 0\n  address 0xF0\n  baud %s\n' \
      "$rate" >"$run/unit.scene"
    "$build/bin/quillon-unitsim" --comdir "$run/ports" --port 3 --scene "$run/unit.scene" \
      --linetime >"$run/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do grep -q ready "$run/sim.out" 2>/dev/null && break; sleep 0.1; done
    flags=(--port 3 --baud "$rate" --debug)
    [ "$form" = h ] && flags+=(--h-form)
    status=0
    VARSELCOMDIR="$run/ports" VARSELLOCKDIR="$run" \
      "$build/bin/quillon-filewriter" "${flags[@]}" write 1 0x120 $size differs 1 0x120 $size \
      </dev/null >"$run/console.txt" 2>&1 || status=$?
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
    if [ "$status" -ne 0 ]; then
      echo "$rate $form: the run failed (exit $status); its last lines:"
      tail -n 5 "$run/console.txt"
      continue
    fi
    check=DIFFERS
    grep -q 'differs no' "$run/console.txt" && check=ok
    ms=$(grep -a -o 'Bytes sent = [0-9]* : Time = [0-9]* mS' "$run/console.txt" | head -n 1 |
      awk '{ print $8 }')
    limit=0.895
    [ "$form" = h ] && limit=0.889
    awk -v p=$size -v ms="$ms" -v r="$rate" -v f="$form" -v l="$limit" -v c="$check" 'BEGIN {
      s = ms / 1000; if (s <= 0) s = 0.001
      printf "%-7s %-4s %8d %8.2f %9.0f %8.3f %6s %6s\n", r, f, p, s, p / s, p / s / (r / 11), l, c
    }'
  done
done
