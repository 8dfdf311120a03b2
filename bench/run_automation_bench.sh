#!/usr/bin/env bash
# The automation API's figures, each with its target:
#   - a cached line from a client's speak to item_started: median under 15 ms, at most 1.3x the
#     same line queued on the UI thread as the window's buttons do, in the same run;
#   - the speech worker's per-item overhead with 16 subscribed clients and 100 events a second:
#     at most 1.1x the overhead with no client.
#   bench/run_automation_bench.sh [BUILD_DIR] [ROUNDS]   (default: build, 40)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target automation_bench >/dev/null
"$build/bench/automation_bench" "${2:-40}"
