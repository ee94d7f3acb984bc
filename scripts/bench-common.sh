# Sourced by the benchmark scripts after `cd` to the source tree: the build
# folder (BUILD_DIR, default build) as `build`, the rates given (default
# 115200 and 921600) as `rates`, a work folder as `work` removed at the
# end together with the simulator whose process id is in `sim_pid`.
root=$(pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(115200 921600)

# Builds the programs named when one of them is missing.
bench_build() {
  local missing=
  for program in "$@"; do [ -x "$build/bin/$program" ] || missing=yes; done
  [ -n "$missing" ] || return 0
  local generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target "$@"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bench.XXXXXX")
sim_pid=
bench_cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap bench_cleanup EXIT
