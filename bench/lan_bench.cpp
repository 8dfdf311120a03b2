// LAN synthesis, each figure against its baseline in the same run:
//   - a line rendered through a host on loopback (RemoteEngine -> SynthServer -> the per-call
//     engine) against the same engine rendering it locally, the two alternating;
//   - parsing a synthesis request that carries a 5 MB reference clip, in MB/s, against copying
//     the same bytes once;
//   - the pairing-code check with a guess wrong in its first character against one wrong only
//     in its last: the times must match;
//   - how soon a listener lists a beacon that started before it, against the advert interval.
// Runs against the built application folder with a private data folder; adverts go to
// 127.255.255.255 only. bench/run_lan_bench.sh runs it and prints the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "lan/discovery.h"
#include "lan/synth_server.h"
#include "net/lan_form.h"
#include "net/multipart.h"
#include "synthesis/remote_engine.h"
#include "synthesis/vox_cpp_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* LINE = "Thanks for the follow, welcome to the stream!";

fs::path app_dir() {
  return LIRRA_APP_DIR;
}
fs::path reference() {
  return app_dir() / "assets" / "voices" / "male1.ref.wav";
}

lirra::lan::SynthServerLimits loopback() {
  lirra::lan::SynthServerLimits limits;
  limits.address = "127.0.0.1";
  return limits;
}

// Local and remote renders alternate within one loop, so a busy machine slows both alike; the
// ratio counter is remote time over local time.
void remote_vs_local_render(benchmark::State& state) {
  lirra::VoxCppEngine local;
  local.load(nullptr, nullptr, "cpu");
  lirra::lan::SynthServer server(0, "", "cpu", loopback());
  server.load(nullptr, nullptr);
  server.start();
  ::setenv("LIRRA_REMOTE_HOST", "127.0.0.1", 1);
  ::setenv("LIRRA_REMOTE_PORT", std::to_string(server.port()).c_str(), 1);
  lirra::RemoteEngine remote;
  remote.load(nullptr, nullptr);
  using Clock = std::chrono::steady_clock;
  Clock::duration local_time{}, remote_time{};
  std::vector<double> pair_ratios;
  const auto timed = [](lirra::SpeechEngine& engine) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(engine.synthesize(LINE, reference(), 2.0, 10));
    return Clock::now() - start;
  };
  bool local_first = true;
  for (auto _ : state) {
    // Each goes first in every other pair: whatever the first render of a pair pays (a cold
    // cache, a timer tick) falls on both alike.
    Clock::duration local_one{}, remote_one{};
    if (local_first) {
      local_one = timed(local);
      remote_one = timed(remote);
    } else {
      remote_one = timed(remote);
      local_one = timed(local);
    }
    local_first = !local_first;
    local_time += local_one;
    remote_time += remote_one;
    pair_ratios.push_back(std::chrono::duration<double>(remote_one) /
                          std::chrono::duration<double>(local_one));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["local_ms"] = std::chrono::duration<double, std::milli>(local_time).count() / n;
  state.counters["remote_ms"] = std::chrono::duration<double, std::milli>(remote_time).count() / n;
  state.counters["remote_over_local"] =
      std::chrono::duration<double>(remote_time) / std::chrono::duration<double>(local_time);
  // Each remote render against the local one of its pair: a busy spell that hits one pair moves
  // the median little.
  std::sort(pair_ratios.begin(), pair_ratios.end());
  state.counters["median_pair_ratio"] = pair_ratios[pair_ratios.size() / 2];
}
BENCHMARK(remote_vs_local_render)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

std::string clip_5mb() {
  std::string clip(5u << 20, '\0');
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>((i * 2654435761u) >> 13);
  return clip;
}

void parse_request_5mb(benchmark::State& state) {
  const std::string body = lirra::net::build_multipart("----lirra0123456789abcdef0123456789abcdef",
                                                       {{.name = "text", .data = LINE},
                                                        {.name = "cfg", .data = "2.0"},
                                                        {.name = "timesteps", .data = "10"},
                                                        {.name = "reference",
                                                         .filename = "ref.wav",
                                                         .content_type = "audio/wav",
                                                         .data = clip_5mb()}});
  const std::string type =
      "multipart/form-data; boundary=----lirra0123456789abcdef0123456789abcdef";
  for (auto _ : state) benchmark::DoNotOptimize(lirra::net::lan_form::parse_multipart(type, body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(parse_request_5mb)->Unit(benchmark::kMillisecond)->UseRealTime();

void copy_5mb(benchmark::State& state) {
  const std::string clip = clip_5mb();
  for (auto _ : state) {
    std::string copy = clip;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * clip.size()));
}
BENCHMARK(copy_5mb)->Unit(benchmark::kMillisecond)->UseRealTime();

// The code check through the host's own handler, without sockets or synthesis.
void code_check(benchmark::State& state, bool wrong_first) {
  const std::string code = "Q2xhcmEtU3R1ZGlv";
  lirra::lan::SynthServer server(0, code, "cpu", loopback());
  std::string guess = code;
  guess[wrong_first ? 0 : guess.size() - 1] ^= 1;
  lirra::net::ServerRequest request;
  request.method = "GET";
  request.target = "/healthz";
  request.headers.set("Authorization", "Bearer " + guess);
  for (auto _ : state) benchmark::DoNotOptimize(server.handle(request).status);
}
BENCHMARK_CAPTURE(code_check, wrong_first_char, true)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK_CAPTURE(code_check, wrong_last_char, false)->Repetitions(9)->ReportAggregatesOnly();

void listener_finds_beacon(benchmark::State& state) {
  const unsigned short port = 47000 + static_cast<unsigned short>(std::rand() % 500);
  lirra::lan::Beacon beacon(8765, "BENCH-HOST", false, port);
  beacon.start();
  std::this_thread::sleep_for(300ms);  // its first advert has gone out before the listener
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    lirra::lan::Listener listener(port);
    listener.start();
    while (listener.servers().empty() && std::chrono::steady_clock::now() - start < 10s) {
      std::this_thread::sleep_for(1ms);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    listener.stop();
  }
  state.counters["advert_interval_ms"] = static_cast<double>(lirra::lan::BEACON_INTERVAL.count());
}
BENCHMARK(listener_finds_beacon)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // A private data folder and the built program and model: nothing of the user's is touched.
  const lirra::TempDir home("lirra_bench_home_");
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::setenv("LIRRA_VOXCPM_CPP_BIN", (app_dir() / "bin" / "voxcpm_tts").c_str(), 1);
  ::setenv("LIRRA_GGUF_PATH", (app_dir() / "models" / "voxcpm2-q8_0-audiovae-f16.gguf").c_str(), 1);
  ::setenv("LIRRA_DISCOVERY_BROADCAST", "127.255.255.255", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
