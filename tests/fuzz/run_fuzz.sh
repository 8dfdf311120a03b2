#!/usr/bin/env bash
# Builds one libFuzzer target with clang++ straight from its sources and runs it briefly.
#   run_fuzz.sh CXX SOURCE_ROOT WORK_DIR NAME SECONDS INPUT...
# Each INPUT is a source file relative to SOURCE_ROOT, or a linker flag (-l...). Seeds come from
# SOURCE_ROOT/tests/fuzz/corpus/NAME; inputs the fuzzer finds stay in WORK_DIR, never in the
# source tree. Exit 77 (skipped) when the compiler cannot build fuzzers.
set -euo pipefail

cxx=$1 root=$2 work=$3 name=$4 seconds=$5
shift 5
sources=() flags=()
for input in "$@"; do
  case "$input" in
    -*) flags+=("$input") ;;
    *) sources+=("$root/$input") ;;
  esac
done

mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
binary="$work/$name/${name}_fuzz"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "no $cxx: skipped"
  exit 77
fi

stale=0
[[ -x "$binary" ]] || stale=1
for src in "${sources[@]}"; do
  [[ "$src" -nt "$binary" ]] && stale=1
done
# A changed header anywhere rebuilds too: cheap for a handful of files.
if ((!stale)) && find "$root/src" -name '*.h' -newer "$binary" | grep -q .; then
  stale=1
fi
if ((stale)); then
  if ! "$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -I"$root/src" -I"$root/tests" "${sources[@]}" "${flags[@]}" -o "$binary.tmp"; then
    echo "cannot build the fuzzer with $cxx"
    exit 1
  fi
  mv "$binary.tmp" "$binary"
fi

seeds=()
[[ -d "$root/tests/fuzz/corpus/$name" ]] && seeds+=("$root/tests/fuzz/corpus/$name")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
  "$work/$name/corpus" "${seeds[@]}"
