#!/usr/bin/env bash
# Chat cleaning of a 500-character message in 20 fragments (median, target under 50 us), beside
# the blocklist check of the same message against 2,000 words measured in the same run.
#   bench/run_chat_bench.sh [BUILD_DIR]   (default: build; the bench is built first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
source "$root/bench/bench_json.sh"
run_bench_json "$build" chat_cleaning_bench

python3 - "$json" <<'PY'
import json, sys
medians = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
           if b.get("aggregate_name") == "median"}
def times(name):
    return medians[name]["real_time"], medians[name]["cpu_time"]
(clean, clean_cpu), (ascii_only, ascii_cpu), (blocked, blocked_cpu) = (
    times("BM_CleanChat500"), times("BM_CleanChat500Ascii"), times("BM_IsBlocked500"))
print(f"cleaning, 500 chars / 20 fragments: {clean:.1f} us median ({clean_cpu:.1f} us CPU; "
      f"target < 50 us), {clean / blocked:.2f}x the blocklist check ({blocked:.1f} us)")
print(f"cleaning, the same without emoji:   {ascii_only:.1f} us median ({ascii_cpu:.1f} us CPU)")
PY
