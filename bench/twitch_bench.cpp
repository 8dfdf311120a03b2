// lirra-backend with Twitch, against the Twitch stand-in, each figure beside a baseline from the
// same run:
//   NotificationToFrame / DevInjectionToFrame - a notification sent on the stand-in's EventSub
//                                               socket reaching the app stream as a frame, against
//                                               a /dev/events injection reaching the same stream.
//   Channels200                                - 200 signed-in channels with an app stream each
//                                               (200 EventSub sessions): a notification per
//                                               channel to its frame (p99), and the service's
//                                               resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>

#include "net/http_client.h"
#include "process_memory.h"
#include "support/twitch_backend.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lirra::Json;
using lirra::testing::AppStream;
using lirra::testing::TwitchBackend;

lirra::fakes::TwitchFake& twitch() {
  static lirra::fakes::TwitchFake fake;
  return fake;
}

TwitchBackend& backend() {
  static TwitchBackend service(twitch(), /*dev=*/true, /*keepalive_seconds=*/30);
  return service;
}

// One sign-in the quick way: the browser follows the redirects, then one poll.
std::string sign_in(const lirra::fakes::FakeTwitchUser& user) {
  backend();  // started first: it signs the stand-in in as its own default streamer
  twitch().sign_in_as(user);
  const std::string pair = "bench" + user.id;
  TwitchBackend::follow_in_browser(backend().base_url() + "/oauth/start?pair=" + pair);
  return backend().process().call("GET", "/oauth/poll?pair=" + pair, "").second["app_session"];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * p / 100)];
}

// Microseconds from `send` to the stream's next frame of kind "follow".
double until_frame(AppStream& stream, const std::function<void()>& send) {
  const auto start = Clock::now();
  send();
  stream.next_of("follow", 10s);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void RelayLatency(benchmark::State& state) {
  const lirra::fakes::FakeTwitchUser user{"700", "relaybench", "RelayBench"};
  AppStream stream(backend().base_url(), sign_in(user));
  stream.next();  // hello
  while (twitch().enabled_subscriptions(user.id) < 10) std::this_thread::sleep_for(10ms);
  const auto notify = [&] { twitch().notify(user.id, "channel.follow", {{"user_name", "n"}}); };
  const auto inject = [&] {
    backend().process().dev(
        "POST", "/dev/events",
        {{"login", user.login}, {"event", {{"kind", "follow"}, {"user", "d"}}}});
  };
  std::vector<double> eventsub, dev;
  for (auto _ : state) {
    // Alternating, so both see the same machine load.
    eventsub.push_back(until_frame(stream, notify));
    dev.push_back(until_frame(stream, inject));
  }
  state.counters["eventsub_median_us"] = median(eventsub);
  state.counters["dev_median_us"] = median(dev);
  state.counters["ratio"] = median(eventsub) / std::max(1.0, median(dev));
}
BENCHMARK(RelayLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

void Channels200(benchmark::State& state) {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &limit);
  const long before = rss_kib(backend().process().process().pid());
  std::vector<lirra::fakes::FakeTwitchUser> users;
  std::vector<std::unique_ptr<AppStream>> streams;
  for (int i = 0; i < 200; ++i) {
    users.push_back({std::to_string(10'000 + i), "chan" + std::to_string(i), "Chan"});
    streams.push_back(std::make_unique<AppStream>(backend().base_url(), sign_in(users.back())));
    streams.back()->next();  // hello
  }
  for (const auto& user : users) {
    while (twitch().enabled_subscriptions(user.id) < 10) std::this_thread::sleep_for(10ms);
  }
  std::vector<double> samples;
  for (auto _ : state) {
    for (std::size_t i = 0; i < users.size(); ++i) {
      samples.push_back(
          until_frame(*streams[i],
                      [&] {
                        twitch().notify(users[i].id, "channel.follow", {{"user_name", "f"}});
                      }) /
          1000.0);
    }
  }
  state.counters["p99_ms"] = percentile(samples, 99);
  state.counters["median_ms"] = median(samples);
  state.counters["backend_rss_mb"] = rss_kib(backend().process().process().pid()) / 1024.0;
  state.counters["rss_before_mb"] = before / 1024.0;
}
BENCHMARK(Channels200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
