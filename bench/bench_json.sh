# Sourced by the bench scripts that read a Google Benchmark run's JSON.
# run_bench_json BUILD_DIR BENCH [TARGET...]: builds the bench (and the targets it needs), runs it
# quietly and leaves the result in "$json", inside the scratch folder "$work" (removed on exit).
run_bench_json() {
  local build="$1" bench="$2"
  shift 2
  cmake --build "$build" --target "$bench" "$@" >/dev/null
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  json="$work/result.json"
  "$build/bench/$bench" --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1
}
