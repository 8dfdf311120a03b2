// Decoding speed of load_mono against the ffmpeg program decoding the same file in the same
// run. Usage: audio_decode_bench FILE [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/decode.h"
#include "audio/decoders.h"
#include "base/process.h"

namespace {

namespace fs = std::filesystem;

void report(benchmark::State& state, double audio_seconds) {
  state.counters["x_realtime"] = benchmark::Counter(
      audio_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

template <class Decode>
void decode_bench(benchmark::State& state, const fs::path& file, Decode decode) {
  double seconds = 0.0;
  for (auto _ : state) {
    const lirra::AudioClip clip = decode(file);
    seconds = clip.duration_s();
    benchmark::DoNotOptimize(clip.samples.data());
  }
  report(state, seconds);
}

// The baseline: ffmpeg decoding to raw mono float, written to the null device.
void ffmpeg_cli_bench(benchmark::State& state, const fs::path& file, double audio_seconds) {
  lirra::ProcessSpec spec;
  spec.program = lirra::find_on_path("ffmpeg").value_or("ffmpeg");
  spec.args = {"-nostdin", "-v", "error", "-i", file.string(), "-ac",
               "1",        "-f", "f32le", "-y", "/dev/null"};
  for (auto _ : state) {
    const auto r = lirra::run_process(spec);
    if (r.exit_code != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  report(state, audio_seconds);
}

double milliseconds_of(const fs::path& file, lirra::AudioClip (*decode)(const fs::path&)) {
  const auto start = std::chrono::steady_clock::now();
  decode(file);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// FFmpeg is opened by the first file that needs it: that one-time cost, shown on its own and
// kept out of the timed FFmpeg runs below.
void report_ffmpeg_first_use(const fs::path& file) {
  const double first = milliseconds_of(file, lirra::decoders::ffmpeg);
  const double again = milliseconds_of(file, lirra::decoders::ffmpeg);
  std::printf("FFmpeg first use: %.1f ms, then %.1f ms (loading the libraries: about %.1f ms)\n",
              first, again, first - again);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s AUDIO_FILE [benchmark flags]\n", argv[0]);
    return 2;
  }
  const fs::path file = argv[1];
  report_ffmpeg_first_use(file);
  const double audio_seconds = lirra::load_mono(file).duration_s();
  constexpr int ITERATIONS = 5;
  benchmark::RegisterBenchmark(
      "load_mono", [file](benchmark::State& s) { decode_bench(s, file, lirra::load_mono); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(ITERATIONS);
  benchmark::RegisterBenchmark(
      "ffmpeg_cli_f32le",
      [file, audio_seconds](benchmark::State& s) { ffmpeg_cli_bench(s, file, audio_seconds); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(ITERATIONS);
  // The two in-process decoders on their own, for reference.
  benchmark::RegisterBenchmark(
      "decoder_sndfile",
      [file](benchmark::State& s) { decode_bench(s, file, lirra::decoders::sndfile); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(ITERATIONS);
  benchmark::RegisterBenchmark(
      "decoder_ffmpeg",
      [file](benchmark::State& s) { decode_bench(s, file, lirra::decoders::ffmpeg); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(ITERATIONS);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
