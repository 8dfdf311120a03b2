// The resident server engine against its baselines in the same run:
//   - a warm line through voxcpm-server against the same line through voxcpm_tts per call
//     (target: at least 2x faster, and no process start per line);
//   - one voice, then 20 lines in it: how many registrations reach the server (target: 1);
//   - how long after the server's port opens the engine sees it ready (target: < 50 ms),
//     against a 1 ms port probe started at the same time.
// Runs against the built application folder with a private data folder.
// bench/run_server_bench.sh runs it and prints the figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "library/voices.h"
#include "net/loopback_port.h"
#include "synthesis/vox_cpp_engine.h"
#include "synthesis/vox_server_engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* LINE =
    "Thanks for the follow, welcome to the stream! Grab a drink and make yourself at home.";

fs::path app_dir() {
  return LIRRA_APP_DIR;
}

// A private data folder, the built programs and the local model, and a request log.
struct BenchEnv {
  lirra::TempDir data{"lirra_server_bench_"};
  fs::path log = data.path() / "requests.log";
  BenchEnv() {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::setenv("LIRRA_VOXCPM_CPP_BIN", (app_dir() / "bin" / "voxcpm_tts").c_str(), 1);
    ::setenv("LIRRA_VOXCPM_SERVER_BIN", (app_dir() / "bin" / "voxcpm-server").c_str(), 1);
    ::setenv("LIRRA_GGUF_PATH", (app_dir() / "models" / "voxcpm2-q8_0-audiovae-f16.gguf").c_str(),
             1);
    ::setenv("LIRRA_WHISPER_BIN", "/nonexistent", 1);
    ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
    ::setenv("VOXCPM_SERVER_TEST_LOG", log.c_str(), 1);
    ::unsetenv("VOXCPM_SERVER_TEST_READY_DELAY_MS");
  }
  int logged(const std::string& line) const {
    int n = 0;
    for (const auto& l : lirra::split_lines(lirra::read_file(log).value_or(""))) n += l == line;
    return n;
  }
};

BenchEnv& env() {
  static BenchEnv e;
  return e;
}

// A clone with a transcript, made once.
fs::path voice() {
  static const fs::path ref = [] {
    lirra::voices::add_voice("Bench", app_dir() / "assets" / "voices" / "male1.ref.wav", 30.0,
                             "Hello, this is my voice.");
    return *lirra::voices::ref_for("Bench");
  }();
  return ref;
}

// Baseline: the line rendered per call by voxcpm_tts (process start and model check included).
void per_call_line(benchmark::State& state) {
  env();
  lirra::VoxCppEngine engine;
  engine.load(nullptr, nullptr, "cpu");
  for (auto _ : state) benchmark::DoNotOptimize(engine.synthesize(LINE, voice()).samples.data());
}
BENCHMARK(per_call_line)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The same line through the warm server; the voice is registered before timing starts.
void warm_server_line(benchmark::State& state) {
  env();
  lirra::VoxServerEngine engine;
  engine.load(nullptr, nullptr, "cpu");
  const int pid = *engine.server_pid();
  engine.synthesize("Warm up.", voice());
  for (auto _ : state) benchmark::DoNotOptimize(engine.synthesize(LINE, voice()).samples.data());
  state.counters["server_starts"] = engine.server_pid() == pid ? 1 : 2;
}
BENCHMARK(warm_server_line)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// A new voice and 20 lines in it, on a fresh voice folder: registrations that reach the server.
void register_once_then_20_lines(benchmark::State& state) {
  BenchEnv& e = env();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(e.data.path() / "LirraTTS-Data" / "server_voices", ignored);
    const int before = e.logged("POST /v1/voices 201");
    lirra::VoxServerEngine engine;
    engine.load(nullptr, nullptr, "cpu");
    state.ResumeTiming();
    for (int i = 0; i < 20; ++i) engine.synthesize("Line " + std::to_string(i) + ".", voice());
    state.PauseTiming();
    state.counters["registrations"] = e.logged("POST /v1/voices 201") - before;
    state.ResumeTiming();
  }
}
BENCHMARK(register_once_then_20_lines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Milliseconds from the port opening (seen by a probe every millisecond) to load() returning,
// for a server that takes 300 ms to open its port.
void readiness_after_port_opens(benchmark::State& state) {
  env();
  ::setenv("VOXCPM_SERVER_TEST_READY_DELAY_MS", "300", 1);
  double total_ms = 0;
  for (auto _ : state) {
    lirra::VoxServerEngine engine;
    Clock::time_point opened{};
    std::thread probe([&] {
      const auto give_up = Clock::now() + std::chrono::seconds(30);
      while (Clock::now() < give_up) {
        const unsigned short port = engine.port();
        if (port != 0 && lirra::net::loopback_port_accepts(port, std::chrono::milliseconds(50))) {
          opened = Clock::now();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    engine.load(nullptr, nullptr, "cpu");
    const Clock::time_point ready = Clock::now();
    probe.join();
    total_ms += std::chrono::duration<double, std::milli>(ready - opened).count();
  }
  state.counters["ms_after_port_open"] = total_ms / static_cast<double>(state.iterations());
  ::unsetenv("VOXCPM_SERVER_TEST_READY_DELAY_MS");
}
BENCHMARK(readiness_after_port_opens)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
