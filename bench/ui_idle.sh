#!/usr/bin/env bash
# CPU use of an idle lirra: the window open, the engine loaded, nothing to do. Reads utime and
# stime of the process (all its threads) from /proc over a 10 s window.
#   bench/ui_idle.sh [BUILD_DIR] [SETTLE_SECONDS]   (default: build, 8 s to load first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
settle="${2:-8}"
cmake --build "$build" --target lirra voxcpm_app lirra_branding >/dev/null
# shellcheck source=bench/ui_xvfb.sh
source "$root/bench/ui_xvfb.sh"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_private_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
start_private_xvfb
lirra_bench_env "$work/data" "$build/app"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# Percent of one core used by a process over `window` seconds.
cpu_percent() {
  local pid="$1" window="$2" a b
  a=$(ticks "$pid")
  sleep "$window"
  b=$(ticks "$pid")
  awk -v d="$((b - a))" -v hz="$hz" -v w="$window" 'BEGIN {printf "%.2f", 100 * d / hz / w}'
}

env "${LIRRA_BENCH_ENV[@]}" "$build/app/lirra" >"$work/lirra.log" 2>&1 &
lirra_pid=$!
pids+=("$lirra_pid")
sleep "$settle"
if ! kill -0 "$lirra_pid" 2>/dev/null; then
  echo "lirra ended early:" >&2
  cat "$work/lirra.log" >&2
  exit 1
fi
lirra_cpu=$(cpu_percent "$lirra_pid" 10)
echo "lirra idle CPU over 10 s: ${lirra_cpu}% of one core (target < 1%)"
