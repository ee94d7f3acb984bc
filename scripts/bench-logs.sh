#!/usr/bin/env bash
# Log upload speed: runs quillon -x on a simulated network whose remote unit
# holds 256 KiB of debug logs, with the simulator delivering bytes no faster
# than the line allows, at programming rates 115200 and 921600. Prints the
# effective payload rate as a fraction of the line's byte rate (rate / 11).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -x "$build/bin/quillon" ] || [ ! -x "$build/bin/quillon-unitsim" ]; then
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target quillon quillon-unitsim
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/bench.scene" <<'SCENE'
linetime on
unit rt5
  card 648
  circuit 6
  product 61
  software 609 38 7
  serial 104233
  info "RT5 bench"
  boot 2 23 0x02
  modbus 5
  address 0xF0
  baud 19200
unit remote
  network rt5
  card 648
  circuit 6
  product 61
  software 609 38 7
  serial 1042
  modbus 3
  address 3
  info "RT5 logs"
  debuglog 0x200 pattern 131072
  debuglog 0x201 pattern 131072
SCENE

printf '%-8s %10s %9s %12s %10s\n' rate payload ms "bytes/s" fraction
for rate in 115200 921600; do
  run="$work/$rate"
  mkdir -p "$run/ports"
  cp "$build/bin/quillon" "$run/quillon"
  "$build/bin/quillon-unitsim" --comdir "$run/ports" --port 3 --scene "$work/bench.scene" \
    >"$run/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q ready "$run/sim.out" 2>/dev/null && break; sleep 0.1; done
  (cd "$run" && VARSELCOMDIR="$run/ports" VARSELLOCKDIR="$run" XDG_CONFIG_HOME="$run/config" \
    ./quillon -y -x -r "$rate" 3 >"$run/console.txt" 2>&1) || true
  kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  log=$(ls "$run"/LogFiles/* 2>/dev/null | head -n 1)
  out="$run/VarselLogFiles/DebugLog_03 RX61 RT5 1042.txt"
  if [ -z "$log" ] || [ ! -f "$out" ]; then
    echo "$rate: no upload (see $run/console.txt)"; cat "$run/console.txt" | tail -5
    continue
  fi
  # Upload time of the two debug logs: their figures lines in the run's log.
  ms=$(grep -a -o 'Bytes received = [0-9]* : Time = [0-9]* mS' "$log" | tail -n 2 |
       awk '{ t += $8 } END { print t }')
  payload=$(( $(stat -c %s "$out") - 4 ))  # each log is followed by CR LF
  awk -v p="$payload" -v ms="$ms" -v r="$rate" 'BEGIN {
    bps = ms > 0 ? p * 1000 / ms : 0
    printf "%-8d %10d %9d %12.0f %10.3f\n", r, p, ms, bps, bps / (r / 11)
  }'
done
echo "limit of the frame overhead: 128 payload bytes in a 141-byte response frame = 0.908"
