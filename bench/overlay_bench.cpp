// What the speech worker pays for one overlay caption, with pages connected:
//   Encode        - building and encoding the speak frame alone (the baseline);
//   Speak/50      - OverlayServer::speak with 50 pages reading their streams;
//   Speak/100+1   - 100 reading pages and one stalled page that never reads.
// Each Speak run reports its mean as a multiple of Encode measured in the same run (x_encode),
// and its 99th percentile in microseconds (p99_us). Calls are a few milliseconds apart, as
// captions are (one per spoken line); the pause is not timed. The stalled page's memory is bounded
// by its queue: at most 64 frames (stalled_queue_bytes). Usage: overlay_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "overlay/overlay_server.h"
#include "overlay/port_holder.h"
#include "overlay/raw_client.h"
#include "overlay/word_schedule.h"

namespace {

using namespace lirra;
using Clock = std::chrono::steady_clock;

const std::string LINE =
    "thanks for the follow and welcome to the stream everyone, we are speedrunning the "
    "water temple tonight so grab a snack and settle in";

// The speak frame as the server builds it, encoded once.
std::string encode_speak_frame() {
  Json frame = Json::object();
  frame["type"] = "speak";
  frame["text"] = LINE;
  frame["duration"] = 6.4;
  Json words = Json::array();
  for (const auto& word : overlay::word_schedule(LINE, 6.4)) {
    words.push_back({{"w", word.w}, {"start", word.start}, {"end", word.end}});
  }
  frame["words"] = std::move(words);
  frame["audio"] = "/audio/1.wav";
  return overlay::encode_line(frame);
}

double encode_ns() {
  constexpr int N = 2000;
  const auto start = Clock::now();
  for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(encode_speak_frame());
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / N;
}

// Pages that read their streams, each on its own thread, until stopped.
class ReadingPages {
 public:
  ReadingPages(int port, int count) {
    for (int i = 0; i < count; ++i) {
      readers_.emplace_back([this, port] {
        testing::EventStream page(port);
        while (!stop_ && page.drain(std::chrono::milliseconds(50))) {
        }
      });
    }
  }
  ~ReadingPages() {
    stop_ = true;
    for (auto& reader : readers_) reader.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> readers_;
};

void BM_Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(encode_speak_frame());
}
BENCHMARK(BM_Encode);

void speak_bench(benchmark::State& state, int reading, bool stalled_page) {
  int base = 0;
  {
    const testing::PortHolder probe(overlay::PORT_ATTEMPTS);
    base = probe.first();
  }
  overlay::OverlayServer server(base);
  server.start();
  std::unique_ptr<testing::Socket> stalled;
  if (stalled_page) {
    stalled = std::make_unique<testing::Socket>(server.port(), 2048);
    stalled->send_all("GET /events HTTP/1.1\r\n\r\n");
  }
  ReadingPages pages(server.port(), reading);
  const size_t expected = static_cast<size_t>(reading) + (stalled_page ? 1 : 0);
  while (server.client_count() < expected)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const double baseline = encode_ns();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    server.speak(LINE, 6.4);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // The speech worker sends one caption per line, seconds apart: let this frame reach the
    // pages before the next, so a call is not timed against the last one's delivery.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    state.ResumeTiming();
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (const double t : times) sum += t;
  state.counters["x_encode"] = sum / static_cast<double>(times.size()) * 1000.0 / baseline;
  state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  if (stalled_page) {
    state.counters["stalled_queue_bytes"] = static_cast<double>(
        overlay::PAGE_QUEUE_FRAMES * (encode_speak_frame().size() + sizeof(std::string)));
  }
  server.stop();
}

void BM_Speak50Pages(benchmark::State& state) {
  speak_bench(state, 50, false);
}
BENCHMARK(BM_Speak50Pages)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_Speak100PagesAndAStalledOne(benchmark::State& state) {
  speak_bench(state, 100, true);
}
BENCHMARK(BM_Speak100PagesAndAStalledOne)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
