#!/usr/bin/env bash
# The queue under moderation and load, each figure with its target:
#   - a moderation frame to the playing line's player stopped, against the Skip button's path in
#     the same run (median under 20 ms, ratio <= 1.5);
#   - 1,000 chat events a second for 10 s read into a full queue under the window with its queue
#     panel open, under a private Xvfb: a posted no-op's p99 under 50 ms, the panel drawing at
#     most once a frame and holding a bounded number of widgets.
#   bench/run_queue_bench.sh [BUILD_DIR]   (default: build; the benches are built first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
source "$root/bench/bench_json.sh"
run_bench_json "$build" queue_bench

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
run = runs["StopThePlayingLine/iterations:120/manual_time"]
skip, mod = run["skip_median_us"], run["moderation_median_us"]
print(f"moderation frame to stop: {mod / 1000:.2f} ms median vs Skip {skip / 1000:.2f} ms = "
      f"{mod / skip:.2f}x (target under 20 ms, <= 1.5x)")
PY

cmake --build "$build" --target stream_load_bench lirra-backend >/dev/null
# shellcheck source=bench/ui_xvfb.sh
source "$root/bench/ui_xvfb.sh"
trap 'stop_private_xvfb; rm -rf "$work"' EXIT
start_private_xvfb
"$build/bench/stream_load_bench" 1000 10 --panel
