#!/usr/bin/env bash
# What linking a library costs every process start: an empty program linked against Qt Widgets
# (as lirra is) and, one at a time, against each library lirra links beyond Qt, timed from exec
# to exit in alternating runs. FFmpeg is opened on first use instead, and shown for comparison.
#   bench/audio_link_cost.sh [RUNS]   (default 60)
set -euo pipefail
runs="${1:-60}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo 'int main(void) { return 0; }' >"$work/empty.c"
qt="$(pkg-config --libs Qt6Widgets)"
declare -A extra=(
  [qt]=""
  [qt+sndfile]="$(pkg-config --libs sndfile)"
  [qt+curl+openssl]="$(pkg-config --libs libcurl openssl)"
  [qt+ffmpeg]="$(pkg-config --libs libavformat libavcodec libswresample libavutil)"
)
names=(qt qt+sndfile qt+curl+openssl qt+ffmpeg)
for name in "${names[@]}"; do
  # --no-as-needed: keep the libraries although the program calls none of them.
  # shellcheck disable=SC2086
  cc -O2 "$work/empty.c" -o "$work/$name" -Wl,--no-as-needed $qt ${extra[$name]}
  : >"$work/$name.us"
done

for _ in $(seq 1 "$runs"); do
  for name in "${names[@]}"; do
    t0=$(date +%s%N)
    "$work/$name"
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000)) >>"$work/$name.us"
  done
done

median() { sort -n "$1" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
base=$(median "$work/qt.us")
for name in "${names[@]}"; do
  m=$(median "$work/$name.us")
  libs=$(ldd "$work/$name" | wc -l)
  awk -v n="$name" -v m="$m" -v b="$base" -v l="$libs" \
    'BEGIN {printf "%-16s %3d libraries  start-to-exit median %6.1f ms  (+%5.1f ms)\n", n, l, m / 1000, (m - b) / 1000}'
done
