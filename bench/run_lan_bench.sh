#!/usr/bin/env bash
# LAN synthesis figures, each with its baseline from the same run:
#   - remote render over loopback vs the same engine locally (target <= 1.1x);
#   - parsing a request with a 5 MB reference clip (target >= 500 MB/s), beside a plain copy;
#   - the pairing-code check, a guess wrong at its first vs its last character (same time);
#   - a listener listing a beacon that started before it (target <= 0.5 s; adverts every 2 s).
#   bench/run_lan_bench.sh [BUILD_DIR]   (default: build; the target is built first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
source "$root/bench/bench_json.sh"
run_bench_json "$build" lan_bench voxcpm_app

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
both = runs["remote_vs_local_render/iterations:60/real_time"]
print(f"remote render:    {both['remote_ms']:.1f} ms vs local {both['local_ms']:.1f} ms = "
      f"{both['remote_over_local']:.3f}x, median of pairs {both['median_pair_ratio']:.3f}x "
      f"(target <= 1.1x)")
parse = runs["parse_request_5mb/real_time"]["bytes_per_second"] / 1e6
copy = runs["copy_5mb/real_time"]["bytes_per_second"] / 1e6
print(f"request parsing:  {parse:.0f} MB/s, {parse / copy:.2f}x a plain copy ({copy:.0f} MB/s) (target >= 500 MB/s)")
first = runs["code_check/wrong_first_char/repeats:9_median"]["real_time"]
last = runs["code_check/wrong_last_char/repeats:9_median"]["real_time"]
print(f"code check:       wrong first char {first:.0f} ns, wrong last char {last:.0f} ns = {last / first:.3f}x (target ~1.0x)")
find = runs["listener_finds_beacon/iterations:10/manual_time"]
print(f"listener listing: {find['real_time']:.1f} ms after start, advert interval {find['advert_interval_ms']:.0f} ms (target <= 500 ms)")
PY
