// lirra-backend with YouTube, against the Google stand-in, each figure beside a baseline from the
// same run:
//   IdleChannels  - the service's CPU with 20 paired channels that each hold an app stream and
//                   have no live broadcast (so each is checked every 30 s), against a window of
//                   the same service with no stream open.
//   PageToFrame   - a chat message in a liveChatMessages.list page reaching the app stream as a
//                   frame, timed from the stand-in receiving the poll whose page carried it,
//                   against a /dev/events injection reaching the same stream, alternately.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/youtube_backend.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lirra::Json;
using lirra::fakes::FakeYouTubeChannel;
using lirra::fakes::GoogleFake;
using lirra::testing::AppStream;
using lirra::testing::YouTubeBackend;

constexpr const char* MESSAGES = "/youtube/v3/liveChat/messages";

GoogleFake& google() {
  static GoogleFake fake;
  return fake;
}

YouTubeBackend& backend() {
  static YouTubeBackend service(google(), /*dev=*/true);
  return service;
}

lirra::stream::BackendSession sign_in(const FakeYouTubeChannel& channel) {
  backend();  // started first: it signs the stand-in in as its own default streamer
  google().sign_in_as(channel);
  const auto session = backend().pair();
  if (!session) throw std::runtime_error("pairing failed");
  return *session;
}

// CPU seconds (user and system) a process has used so far.
double cpu_seconds_of(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
}

// Percent of one core the service used over `window`.
double backend_core_percent(std::chrono::seconds window) {
  const int pid = backend().process().process().pid();
  const double cpu = cpu_seconds_of(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(window);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return 100.0 * (cpu_seconds_of(pid) - cpu) / wall;
}

std::size_t broadcast_checks() {
  return google().requests_to("GET", "/youtube/v3/liveBroadcasts").size();
}

void IdleChannels(benchmark::State& state) {
  constexpr int CHANNELS = 20;
  std::vector<std::unique_ptr<AppStream>> streams;
  std::vector<lirra::stream::BackendSession> sessions;
  for (int i = 0; i < CHANNELS; ++i) {
    const std::string n = std::to_string(100 + i);
    sessions.push_back(sign_in({"UCidle" + n + "0000000000000000", "Idle " + n, "@idle" + n}));
  }
  for (auto _ : state) {
    const double baseline = backend_core_percent(10s);
    const std::size_t checks = broadcast_checks();
    for (const auto& session : sessions) {
      streams.push_back(std::make_unique<AppStream>(backend().base_url(), session.app_session));
      streams.back()->next();  // hello
    }
    while (broadcast_checks() < checks + CHANNELS) std::this_thread::sleep_for(20ms);
    // Just over one 30 s round of checks for every channel.
    const double busy = backend_core_percent(31s);
    state.counters["baseline_core_percent"] = baseline;
    state.counters["channels_core_percent"] = busy;
    state.counters["per_channel_core_percent"] = std::max(0.0, busy - baseline) / CHANNELS;
    streams.clear();
  }
}
BENCHMARK(IdleChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Microseconds from the last poll the stand-in received up to `frame_at`: the poll whose page
// carried the message (the next one comes a second later at the earliest).
double since_poll(Clock::time_point frame_at) {
  Clock::time_point poll{};
  for (const auto& r : google().requests_to("GET", MESSAGES)) {
    if (r.at <= frame_at) poll = std::max(poll, r.at);
  }
  return std::chrono::duration<double, std::micro>(frame_at - poll).count();
}

void PageToFrame(benchmark::State& state) {
  const FakeYouTubeChannel channel{"UCrelaybench0000000000001", "Relay Bench", "@relaybench"};
  const auto session = sign_in(channel);
  AppStream stream(backend().base_url(), session.app_session);
  stream.next();  // hello
  google().start_broadcast(channel.id);
  // Past the history: the backend polls with a page token.
  const auto reading = [] {
    return std::ranges::any_of(google().requests_to("GET", MESSAGES), [](const auto& r) {
      return r.query.find("pageToken=") != r.query.npos;
    });
  };
  while (!reading()) std::this_thread::sleep_for(20ms);
  const Json author{{"authorDetails", {{"channelId", "UCviewer"}, {"displayName", "Viewer"}}}};
  std::vector<double> page, dev;
  for (auto _ : state) {
    google().add_message(channel.id, "textMessageEvent", author);
    if (!stream.next_of("chat", 10s)) throw std::runtime_error("no frame for a page");
    page.push_back(since_poll(Clock::now()));

    const auto start = Clock::now();
    backend().process().dev("POST", "/dev/events",
                            {{"service", "youtube"},
                             {"login", session.login.value_or("")},
                             {"event", {{"kind", "chat"}, {"user", "d"}, {"message", "m"}}}});
    if (!stream.next_of("chat", 10s)) throw std::runtime_error("no frame for an injection");
    dev.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["page_median_us"] = median(page);
  state.counters["dev_median_us"] = median(dev);
  state.counters["ratio"] = median(page) / std::max(1.0, median(dev));
}
BENCHMARK(PageToFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
