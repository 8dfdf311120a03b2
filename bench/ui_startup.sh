#!/usr/bin/env bash
# Time from launch to the first painted main window of lirra, against a bare Qt window program,
# alternating runs in one session under Xvfb. Both end themselves right after their first paint.
#   bench/ui_startup.sh [BUILD_DIR] [RUNS]   (default: build, 15 runs each)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-15}"
cmake --build "$build" --target lirra ui_bare_window voxcpm_app lirra_branding >/dev/null
# shellcheck source=bench/ui_xvfb.sh
source "$root/bench/ui_xvfb.sh"

work="$(mktemp -d)"
trap 'stop_private_xvfb; rm -rf "$work"' EXIT
start_private_xvfb
lirra_bench_env "$work/data" "$build/app"

# Milliseconds from exec to exit of one run.
time_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# One warm-up each (first start creates the data folder and fills the file cache).
env "${LIRRA_BENCH_ENV[@]}" LIRRA_EXIT_AFTER_FIRST_PAINT=1 "$build/app/lirra" >/dev/null 2>&1
"$build/bench/ui_bare_window" >/dev/null 2>&1

: >"$work/lirra.ms"
: >"$work/bare.ms"
for _ in $(seq 1 "$runs"); do
  time_ms env "${LIRRA_BENCH_ENV[@]}" LIRRA_EXIT_AFTER_FIRST_PAINT=1 "$build/app/lirra" >>"$work/lirra.ms"
  time_ms "$build/bench/ui_bare_window" >>"$work/bare.ms"
done
lirra_ms=$(median <"$work/lirra.ms")
bare_ms=$(median <"$work/bare.ms")
echo "lirra first paint: median ${lirra_ms} ms over $runs runs"
echo "bare Qt window first paint: median ${bare_ms} ms over $runs runs"
awk -v a="$lirra_ms" -v b="$bare_ms" 'BEGIN {printf "ratio lirra / bare: %.2f (target <= 1.3)\n", a / b}'
