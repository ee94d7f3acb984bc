#!/usr/bin/env bash
# Log upload speed: quillon -y -x against the simulator serving
# sim/scenes/bench-logs.scene (a crash log of 4 KiB and two debug logs of
# 128 KiB) with --linetime, so that replies leave no faster than the line
# allows, once at each programming rate. For each rate it prints the payload
# written to the PC files, the upload time (the sum of the figures lines the
# run logs for each file), the payload rate and its fraction of the line's
# byte rate (rate / 11), the share of the line the received frames used, the
# whole run's time, and whether the files match the scene byte for byte.
#
#   scripts/bench-logs.sh [rate ...]      (default: 115200 921600)
#   BUILD_DIR=build-x scripts/bench-logs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/bench-common.sh
bench_build quillon quillon-unitsim

# The scene's generated content: numbered lines of 32 bytes, cut at n.
lines() {  # n tag
  awk -v n="$1" -v tag="$2" 'BEGIN {
    t = substr(tag, 1, 21); while (length(t) < 21) t = t "."
    for (o = 0; o < n; o += 32) printf "%08X %s\r\n", o, t
  }' | head -c "$1"
}
lines 4096 "RT5 crash log" >"$work/crash.expected"
{ lines 131072 "RT5 debug log 0200"; printf '\r\n'
  lines 131072 "RT5 debug log 0201"; printf '\r\n'; } >"$work/debug.expected"
label="05 RX61 RT5 104233"

printf '%-7s %8s %8s %9s %8s %8s %8s %6s\n' \
  rate payload upload_s "bytes/s" fraction line_use run_s check
for rate in "${rates[@]}"; do
  run="$work/$rate"
  mkdir -p "$run/ports"
  cp "$build/bin/quillon" "$run/quillon"
  "$build/bin/quillon-unitsim" --comdir "$run/ports" --port 3 \
    --scene "$root/sim/scenes/bench-logs.scene" --linetime >"$run/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q ready "$run/sim.out" 2>/dev/null && break; sleep 0.1; done
  started=$(date +%s.%N)
  status=0
  (cd "$run" && VARSELCOMDIR="$run/ports" VARSELLOCKDIR="$run" XDG_CONFIG_HOME="$run/config" \
    ./quillon -y -x -r "$rate" 3 </dev/null >"$run/console.txt" 2>&1) || status=$?
  ended=$(date +%s.%N)
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  log=$(ls "$run"/LogFiles/*.log 2>/dev/null | head -n 1 || true)
  crash="$run/VarselLogFiles/CrashLog_$label.txt"
  debug="$run/VarselLogFiles/DebugLog_$label.txt"
  if [ "$status" -ne 0 ] || [ -z "$log" ] || [ ! -f "$crash" ] || [ ! -f "$debug" ]; then
    echo "$rate: the run failed (exit $status); its last lines:"
    tail -n 5 "$run/console.txt"
    continue
  fi
  check=ok
  cmp -s "$crash" "$work/crash.expected" && cmp -s "$debug" "$work/debug.expected" || check=DIFFERS
  # Received bytes and milliseconds of the three files, from the figures lines.
  read -r received ms < <(grep -a -o 'Bytes received = [0-9]* : Time = [0-9]* mS' "$log" |
    awk '{ b += $4; t += $8 } END { print b + 0, t + 0 }')
  payload=$(( $(stat -c %s "$crash") + $(stat -c %s "$debug") - 4 ))  # CR LF after each debug log
  awk -v p="$payload" -v b="$received" -v ms="$ms" -v r="$rate" -v s="$started" -v e="$ended" \
      -v c="$check" 'BEGIN {
    line = r / 11
    bps = ms > 0 ? p * 1000 / ms : 0
    use = ms > 0 ? b * 1000 / ms / line : 0
    printf "%-7d %8d %8.2f %9.0f %8.3f %8.3f %8.2f %6s\n", r, p, ms / 1000, bps, bps / line, use, e - s, c
  }'
done
echo "fraction: payload bytes/s over rate/11; line_use: all received bytes over rate/11"
echo "a 128-byte piece comes in a 143-byte frame (length header 2, header 11, CRC 2): limit 0.895"
