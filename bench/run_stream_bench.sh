#!/usr/bin/env bash
# Stream connection figures, each with its target; the latency is a ratio against a bare Beast
# WebSocket echo round trip measured in the same run:
#   - an injected event reaching a connected source's handler (median, target <= 3x the echo's
#     median and under 5 ms);
#   - one event relayed to 200 streams (p99 under 50 ms);
#   - 1,000 idle streams held by lirra-backend (under 100 MB);
#   - a connected, idle source's CPU (under 0.5% of a core).
#   bench/run_stream_bench.sh [BUILD_DIR]   (default: build; the bench is built first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
source "$root/bench/bench_json.sh"
run_bench_json "$build" stream_bench

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
echo = runs["BareEchoRoundTrip/real_time"]["median_us"]
event = runs["EventToHandler/manual_time"]["median_us"]
print(f"event to handler: {event:.0f} us median vs bare echo {echo:.0f} us = {event / echo:.2f}x "
      f"(target <= 3x, under 5000 us)")
fan = runs["FanOut200/iterations:50/real_time"]["p99_ms"]
print(f"relay to 200:     p99 {fan:.1f} ms (target < 50 ms)")
idle = runs["IdleStreams1000/iterations:1/real_time"]
print(f"1,000 idle:       backend RSS {idle['backend_rss_mb']:.1f} MB, "
      f"{idle['rss_before_mb']:.1f} MB before (target < 100 MB)")
cpu = runs["IdleSourceCpu/iterations:1/real_time"]["core_percent"]
print(f"idle source:      {cpu:.3f}% of a core (target < 0.5%)")
PY
