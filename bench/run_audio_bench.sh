#!/usr/bin/env bash
# Makes a 3-minute 44.1 kHz stereo MP3 with ffmpeg and times load_mono on it against
# `ffmpeg -i FILE -ac 1 -f f32le` in the same run.
#   bench/run_audio_bench.sh [BUILD_DIR]   (default: build; the bench target is built first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target audio_decode_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mp3="$work/three_minutes.mp3"
# Two tones with a little noise, different per channel, so that the encoder has real work.
ffmpeg -nostdin -v error -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*440*t)+0.05*random(0)|0.3*sin(2*PI*554*t)+0.05*random(1):s=44100:d=180" \
  -c:a libmp3lame -b:a 192k "$mp3"

json="$work/result.json"
"$build/bench/audio_decode_bench" "$mp3" --benchmark_out="$json" --benchmark_out_format=json
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
ours = runs["load_mono/iterations:5/real_time"]
base = runs["ffmpeg_cli_f32le/iterations:5/real_time"]
ratio = ours["real_time"] / base["real_time"]
print(f"load_mono: {ours['real_time']:.1f} ms per 180 s file = {ours['x_realtime']:.0f}x real time")
print(f"ffmpeg -f f32le: {base['real_time']:.1f} ms = {base['x_realtime']:.0f}x real time")
print(f"time ratio load_mono / ffmpeg: {ratio:.2f} (target <= 1.5); speed target >= 200x")
PY
