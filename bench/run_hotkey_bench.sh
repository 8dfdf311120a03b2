#!/usr/bin/env bash
# Chord-to-callback latency of the global hotkeys and the idle CPU of their thread, under a
# private Xvfb.
#   bench/run_hotkey_bench.sh [BUILD_DIR] [ROUNDS]   (default: build, 200)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-200}"
cmake --build "$build" --target hotkey_latency_bench >/dev/null
# shellcheck source=bench/ui_xvfb.sh
source "$root/bench/ui_xvfb.sh"
trap stop_private_xvfb EXIT
start_private_xvfb
"$build/bench/hotkey_latency_bench" "$rounds"
