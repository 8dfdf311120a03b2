// Synthesis hot paths, each against its baseline in the same run:
//   - a cache hit of a 5-second 48 kHz line against rendering that line with voxcpm_tts;
//   - normalize, encode_wav and _pcm_from_wav of a 60-second 48 kHz clip, as samples per second
//     against real time (48000 samples per second);
//   - voxcpm_tts's real-time factor on the 5-second line.
// Runs against the built application folder with a private data folder.
// bench/run_synthesis_bench.sh runs it and prints the figures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "base/files.h"
#include "synthesis/caching_engine.h"
#include "synthesis/engine_wav.h"
#include "synthesis/tts_cache.h"
#include "synthesis/vox_cpp_engine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* LINE_5S =
    "Thanks for the follow, welcome to the stream! Grab a drink and make yourself at home.";
constexpr int RATE = 48000;
constexpr int CLIP_60S = 60 * RATE;

fs::path app_dir() {
  return LIRRA_APP_DIR;
}
fs::path reference() {
  return app_dir() / "assets" / "voices" / "male1.ref.wav";
}

std::unique_ptr<lirra::VoxCppEngine> loaded_engine() {
  auto engine = std::make_unique<lirra::VoxCppEngine>();
  engine->load(nullptr, nullptr, "cpu");
  return engine;
}

std::vector<float> speech_like_clip(int samples) {
  std::vector<float> clip(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / RATE;
    clip[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2 * M_PI * 140 * t) *
                                                          (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                                                      0.05 * std::sin(2 * M_PI * 2300 * t));
  }
  return clip;
}

void add_audio_counters(benchmark::State& state, double audio_seconds) {
  state.counters["audio_s"] = audio_seconds;
  state.counters["x_realtime"] = benchmark::Counter(
      audio_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Baseline: the whole per-call render of the line with voxcpm_tts (process start included).
void voxcpm_tts_render(benchmark::State& state) {
  const auto engine = loaded_engine();
  double seconds = 0;
  for (auto _ : state) {
    const lirra::AudioClip clip = engine->synthesize(LINE_5S, reference());
    seconds = clip.duration_s();
    benchmark::DoNotOptimize(clip.samples.data());
  }
  add_audio_counters(state, seconds);
}
BENCHMARK(voxcpm_tts_render)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The same line through the cache wrapper once it is stored: key (reference hashed), lookup,
// read and decode.
void cache_hit(benchmark::State& state) {
  lirra::CachingEngine engine(loaded_engine());
  const lirra::AudioClip first = engine.synthesize(LINE_5S, reference());
  double seconds = first.duration_s();
  const auto hits_before = lirra::tts_cache::counters().hits;
  for (auto _ : state) {
    const lirra::AudioClip clip = engine.synthesize(LINE_5S, reference());
    seconds = clip.duration_s();
    benchmark::DoNotOptimize(clip.samples.data());
  }
  const auto hits = lirra::tts_cache::counters().hits - hits_before;
  if (hits != static_cast<std::uint64_t>(state.iterations())) {
    state.SkipWithError("not every call was a cache hit");
  }
  add_audio_counters(state, seconds);
}
BENCHMARK(cache_hit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void samples_counters(benchmark::State& state, int samples) {
  state.SetItemsProcessed(state.iterations() * samples);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(samples) / RATE * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void normalize_60s(benchmark::State& state) {
  const auto clip = speech_like_clip(CLIP_60S);
  for (auto _ : state) {
    auto out = lirra::normalize(clip);
    benchmark::DoNotOptimize(out.data());
  }
  samples_counters(state, CLIP_60S);
}
BENCHMARK(normalize_60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void encode_wav_60s(benchmark::State& state) {
  const auto clip = speech_like_clip(CLIP_60S);
  for (auto _ : state) {
    auto bytes = lirra::encode_wav(clip, RATE);
    benchmark::DoNotOptimize(bytes.data());
  }
  samples_counters(state, CLIP_60S);
}
BENCHMARK(encode_wav_60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void pcm_from_wav_60s(benchmark::State& state) {
  const lirra::TempDir dir("lirra_bench_");
  const fs::path file = dir.path() / "clip.wav";
  lirra::save_wav(file, speech_like_clip(CLIP_60S), RATE);
  for (auto _ : state) {
    auto clip = lirra::_pcm_from_wav(file);
    benchmark::DoNotOptimize(clip.samples.data());
  }
  samples_counters(state, CLIP_60S);
}
BENCHMARK(pcm_from_wav_60s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A private data folder and the built program and model: nothing of the user's is touched.
  const lirra::TempDir home("lirra_bench_home_");
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::setenv("LIRRA_TTS_BACKEND", "voxcpm_cpp", 1);
  ::setenv("LIRRA_VOXCPM_CPP_BIN", (app_dir() / "bin" / "voxcpm_tts").c_str(), 1);
  ::setenv("LIRRA_GGUF_PATH", (app_dir() / "models" / "voxcpm2-q8_0-audiovae-f16.gguf").c_str(), 1);
  ::unsetenv("LIRRA_TTS_CACHE");
  ::unsetenv("LIRRA_TTS_CACHE_MB");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
