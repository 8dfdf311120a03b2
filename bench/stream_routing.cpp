// Routing cost of one live chat event: from the stream's JSON frame to _enqueue_speech (frame
// parse, event mapping, switches, command filter, template, white-space collapse, cut, the
// blocklist of 2,000 words read from disk, frame split, notify-sound and media lookups).
// Target: under 2 ms median.
//
// Baseline in the same run: the bare blocklist::is_blocked call on the same line, which every
// routed line pays once. Reading is muted, so the queue refuses the line at the door and the
// figure is the router's own work, not synthesis.
//
// Usage: stream_routing_bench [rounds]   (default 2000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "core/lirra_app.h"
#include "idle_engine.h"
#include "library/blocklist.h"
#include "stream/viewer_event.h"

namespace {

namespace fs = std::filesystem;
using namespace lirra;
using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2] * 1000.0;
}

template <class Fn>
std::vector<double> time_rounds(int rounds, Fn&& fn) {
  std::vector<double> out;
  out.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    fn(i);
    out.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(50, std::atoi(argv[1])) : 2000;
  const TempDir home("lirra_route_");
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::setenv("LIRRA_AUTO_UPDATE", "0", 1);
  ::setenv("LIRRA_TTS_CACHE", "0", 1);

  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) words.push_back("blockedword" + std::to_string(i));
  blocklist::add_words(words);

  std::mutex mutex;
  std::deque<std::function<void()>> posts;
  LirraAppSeams seams;
  seams.post = [&](std::function<void()> fn) {
    const std::lock_guard lock(mutex);
    posts.push_back(std::move(fn));
  };
  seams.make_engine = [] { return std::make_unique<bench::IdleEngine>(); };
  LirraApp app(std::move(seams));
  app._set_tts_enabled(false);
  app.set_chat_cmd_only("twitch", true);
  app.set_cooldown_seconds("twitch", 0);

  const std::string line = "Viewer42 says: hello there, what a great stream today";
  const auto baseline = time_rounds(rounds, [&](int) { (void)blocklist::is_blocked(line); });
  const auto routed = time_rounds(rounds, [&](int i) {
    const std::string frame = R"({"kind":"chat","user":"Viewer)" + std::to_string(i % 100) +
                              R"(","message":"!tts hello there, what a great stream today"})";
    auto evt = stream::event_from_message(Json::parse(frame));
    app._on_twitch_event(std::move(*evt), "twitch");
  });

  const double base_ms = median_ms(baseline);
  const double route_ms = median_ms(routed);
  std::printf("is_blocked (2,000 words) median: %.3f ms\n", base_ms);
  std::printf("frame -> _enqueue_speech  median: %.3f ms  (target < 2 ms)\n", route_ms);
  std::printf("ratio routed / is_blocked: %.2f\n", route_ms / base_ms);
  return route_ms < 2.0 ? 0 : 1;
}
