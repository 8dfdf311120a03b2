#!/usr/bin/env bash
# lirra-backend with Twitch, against the Twitch stand-in, each figure with its target:
#   - a notification on the EventSub socket reaching the app stream's frame (median under 5 ms,
#     at most 1.5x a /dev/events injection measured alternately in the same run);
#   - 200 channels with an EventSub session each: a notification to its frame (p99 under 50 ms),
#     the service's resident memory (under 150 MB).
#   bench/run_twitch_bench.sh [BUILD_DIR]   (default: build; the bench is built first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
source "$root/bench/bench_json.sh"
run_bench_json "$build" twitch_bench

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
r = runs["RelayLatency"]
print(f"notification to frame: {r['eventsub_median_us']:.0f} us median vs /dev/events "
      f"{r['dev_median_us']:.0f} us = {r['ratio']:.2f}x (target <= 1.5x, under 5000 us)")
c = runs["Channels200"]
print(f"200 channels:          p99 {c['p99_ms']:.1f} ms, median {c['median_ms']:.1f} ms "
      f"(target p99 < 50 ms); backend RSS {c['backend_rss_mb']:.1f} MB, "
      f"{c['rss_before_mb']:.1f} MB before (target < 150 MB)")
PY
