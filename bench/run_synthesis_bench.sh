#!/usr/bin/env bash
# Synthesis speed and memory figures, each with its baseline from the same run:
#   - cache hit of a 5-second 48 kHz line vs rendering it with voxcpm_tts (target: hit < 2 ms
#     median and >= 100x faster);
#   - normalize, encode_wav, _pcm_from_wav of a 60-second 48 kHz clip (target >= 1000x real time);
#   - voxcpm_tts on the 5-second line (target < 0.5 s wall, real-time factor <= 0.1);
#   - peak resident memory of `lirra-cli say` on a 10-second line (target < 64 MB).
#   bench/run_synthesis_bench.sh [BUILD_DIR]   (default: build; the targets are built first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target synthesis_bench lirra-cli voxcpm_app >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
json="$work/result.json"
"$build/bench/synthesis_bench" --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1

line10="Thanks for the follow, welcome to the stream! Grab a drink and make yourself at home tonight. We are playing through the final chapter, so expect a few surprises."
XDG_DATA_HOME="$work/data" LIRRA_GGUF_PATH="$build/app/models/voxcpm2-q8_0-audiovae-f16.gguf" \
  /usr/bin/time -v -o "$work/time.txt" \
  "$build/app/lirra-cli" say "$line10" --voice-ref "$build/app/assets/voices/female1.ref.wav" \
  --out "$work/say.wav" >"$work/say.txt"
peak_kb="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"

python3 - "$json" "$peak_kb" "$(cat "$work/say.txt")" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
peak_kb, say_out = int(sys.argv[2]), sys.argv[3]
render = runs["voxcpm_tts_render/iterations:10/real_time"]
hit = runs["cache_hit/iterations:50/repeats:15/real_time_median"]
ratio = render["real_time"] / hit["real_time"]
rtf = render["real_time"] / 1000.0 / render["audio_s"]
print(f"cache hit (median):      {hit['real_time']:.3f} ms for a {hit['audio_s']:.1f} s line (target < 2 ms)")
print(f"voxcpm_tts render:       {render['real_time']:.1f} ms for the same line "
      f"(RTF {rtf:.3f}; targets < 500 ms, RTF <= 0.1)")
print(f"hit vs render:           {ratio:.0f}x faster (target >= 100x)")
for name in ("normalize_60s", "encode_wav_60s", "pcm_from_wav_60s"):
    r = runs[name + "/real_time"]
    print(f"{name:24s} {r['items_per_second'] / 1e6:.0f} M samples/s = "
          f"{r['x_realtime']:.0f}x real time (target >= 1000x)")
print(f"lirra-cli say peak RSS:  {peak_kb / 1024:.1f} MB for {say_out.strip()} (target < 64 MB)")
PY
