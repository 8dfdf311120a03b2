#!/usr/bin/env bash
# Fast-mode figures, each with its baseline from the same run:
#   - a warm line through voxcpm-server vs the same line through voxcpm_tts per call
#     (target: >= 2x faster, one server start for all lines);
#   - one voice then 20 lines in it: registrations that reach the server (target: exactly 1);
#   - the readiness wait after the server's port opens (target: < 50 ms; poll step 25 ms).
#   bench/run_server_bench.sh [BUILD_DIR]   (default: build; the targets are built first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
source "$root/bench/bench_json.sh"
run_bench_json "$build" server_bench voxcpm_app

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
per_call = runs["per_call_line/iterations:10/real_time"]
warm = runs["warm_server_line/iterations:10/real_time"]
reg = runs["register_once_then_20_lines/iterations:3/real_time"]
ready = runs["readiness_after_port_opens/iterations:5/real_time"]
print(f"per-call line (voxcpm_tts): {per_call['real_time']:.1f} ms")
print(f"warm server line:           {warm['real_time']:.1f} ms, "
      f"{per_call['real_time'] / warm['real_time']:.1f}x faster (target >= 2x); "
      f"server starts over all lines: {warm['server_starts']:.0f}")
print(f"voice + 20 lines:           {reg['real_time']:.0f} ms, "
      f"registrations: {reg['registrations']:.0f} (target 1)")
print(f"readiness after port opens: {ready['ms_after_port_open']:.1f} ms (target < 50 ms)")
PY
