#!/usr/bin/env bash
# lirra-backend with YouTube, against the Google stand-in, each figure with its target:
#   - a chat message in a liveChatMessages.list page reaching the app stream's frame (median
#     under 5 ms from the poll's reply, beside a /dev/events injection measured alternately);
#   - 20 channels with an app stream and no live broadcast: under 0.1% of a core each.
#   bench/run_youtube_bench.sh [BUILD_DIR]   (default: build; the bench is built first; ~2 min)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
source "$root/bench/bench_json.sh"
run_bench_json "$build" youtube_bench

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
r = runs["PageToFrame"]
print(f"page to frame:  {r['page_median_us']:.0f} us median vs /dev/events "
      f"{r['dev_median_us']:.0f} us = {r['ratio']:.2f}x (target under 5000 us)")
c = runs["IdleChannels"]
print(f"idle channels:  {c['per_channel_core_percent']:.4f}% of a core each "
      f"({c['channels_core_percent']:.3f}% for 20, {c['baseline_core_percent']:.3f}% with none; "
      f"target < 0.1% each)")
PY
