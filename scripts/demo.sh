#!/usr/bin/env bash
# The main job against the bundled unit simulator: builds Quillon and the
# simulator, puts the demo network (an RT5 transmitter with older software
# and two remote units, one of which cannot take update files) on a
# pseudo-terminal as COM1, runs the field update (the default run) twice -
# the second run finds every unit it can update current - then an
# interrogation (-i) and a log extraction (-x), shows where the logs went
# and stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target quillon quillon-unitsim

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-demo.XXXXXX")
mkdir -p "$work/ports" "$work/config"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

build/bin/quillon-unitsim --comdir "$work/ports" --port 1 \
  --scene sim/scenes/demo-network.scene --record "$work/requests.txt" \
  > "$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
  grep -q ready "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
cat "$work/sim.out"

# The simulator's port stands in for COM1; the remembered port goes to a
# scratch settings folder, not the user's own.
export VARSELCOMDIR="$work/ports" XDG_CONFIG_HOME="$work/config"

# -y answers both network questions yes, so the units restart at the end
# and apply their update files; they are back a moment later.
echo
echo "== quillon -y -r 921600 (field update of the network)"
build/bin/quillon -y -r 921600 </dev/null || echo "(exit code $?)"
sleep 3
echo
echo "== quillon -y -r 921600 again (nothing left to write)"
build/bin/quillon -y -r 921600 </dev/null || echo "(exit code $?)"
sleep 3
echo
echo "== quillon -y -i (interrogation)"
build/bin/quillon -y -i </dev/null
echo
echo "== quillon -y -x (log extraction)"
build/bin/quillon -y -x </dev/null

echo
echo "== logs of the runs (one per run): $root/build/bin/LogFiles"
ls -1t build/bin/LogFiles | head -n 4
echo "== logs uploaded from the units: $root/build/bin/VarselLogFiles"
ls -1 build/bin/VarselLogFiles
echo "== requests the simulated units accepted: $(wc -l < "$work/requests.txt")"
