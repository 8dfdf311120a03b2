// Stream latency and capacity, each reported against a baseline measured in the same run:
//   EventToHandler / BareEchoRoundTrip  - an event injected at lirra-backend reaching a connected
//                                         BackendEventSource's handler, against a plain
//                                         WebSocket echo round trip on the same machine.
//   FanOut200                           - one event relayed to 200 open streams, until the last
//                                         one has it (p99 over the iterations).
//   IdleStreams1000                     - the backend's resident memory with 1,000 idle streams.
//   IdleSourceCpu                       - CPU used by a connected source that receives nothing.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_server.h"
#include "net/url.h"
#include "net/websocket_client.h"
#include "process_memory.h"
#include "stream/event_source.h"
#include "support/backend_process.h"

namespace {

using namespace std::chrono_literals;
using lirra::testing::BackendProcess;
using Clock = std::chrono::steady_clock;

BackendProcess& backend() {
  static BackendProcess process(true, {}, {});
  return process;
}

std::string token_for(const std::string& login) {
  return backend().call("GET", "/dev/app-session?channel_id=" + login, "").second["app_session"];
}

std::string stream_url() {
  return "ws" + backend().base_url().substr(4) + "/app/stream";
}

void inject(const std::string& login) {
  backend().dev("POST", "/dev/events",
                {{"login", login}, {"event", {{"kind", "chat"}, {"user", "v"}, {"message", "x"}}}});
}

// Injects over one kept-alive connection, as a platform's event feed would stay connected, so
// the figure is the relay's and not a fresh connection's per event.
class Injector {
 public:
  Injector() : socket_(ioc_) {
    const auto url = lirra::net::parse_url(backend().base_url());
    socket_.connect({boost::asio::ip::make_address(url->host),
                     static_cast<boost::asio::ip::port_type>(url->port)});
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }
  int inject(const std::string& login) {
    send(login);
    return read_reply();
  }
  void send(const std::string& login) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req{http::verb::post, "/dev/events", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + backend().admin_token());
    req.set(http::field::content_type, "application/json");
    req.body() = lirra::Json{{"login", login},
                             {"event", {{"kind", "chat"}, {"user", "v"}, {"message", "x"}}}}
                     .dump();
    req.prepare_payload();
    http::write(socket_, req);
  }
  int read_reply() {
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::http::read(socket_, buffer_, res);
    return res.result_int();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// The median of per-iteration times, beside the mean Google Benchmark reports.
void report_median_us(benchmark::State& state, std::vector<double> samples_us) {
  if (samples_us.empty()) return;
  std::sort(samples_us.begin(), samples_us.end());
  state.counters["median_us"] = samples_us[samples_us.size() / 2];
}

void BareEchoRoundTrip(benchmark::State& state) {
  lirra::net::HttpServer echo([](const lirra::net::ServerRequest&) {
    auto handlers = std::make_shared<lirra::net::WebSocketHandlers>();
    auto peer_slot = std::make_shared<std::weak_ptr<lirra::net::WebSocketPeer>>();
    handlers->on_open = [peer_slot](const std::shared_ptr<lirra::net::WebSocketPeer>& p) {
      *peer_slot = p;
    };
    handlers->on_message = [peer_slot](std::string_view m) {
      if (auto p = peer_slot->lock()) p->send(std::string(m));
    };
    lirra::net::ServerResponse r;
    r.websocket = handlers;
    return r;
  });
  const auto port = echo.start("127.0.0.1", 0);
  lirra::net::WebSocketClient ws;
  ws.connect("ws://127.0.0.1:" + std::to_string(port) + "/echo");
  std::vector<double> samples;
  for (auto _ : state) {
    const auto sent = Clock::now();
    ws.send(R"({"kind":"chat","user":"v","message":"x"})");
    benchmark::DoNotOptimize(ws.receive(10s));
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  report_median_us(state, std::move(samples));
}
BENCHMARK(BareEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Timed from the moment the injecting request is written to the handler's call; the request's
// reply is read afterwards, outside the timed span.
void EventToHandler(benchmark::State& state) {
  const std::string token = token_for("latency");
  std::mutex mutex;
  std::condition_variable cv;
  int received = 0;
  Clock::time_point handled;
  lirra::stream::BackendEventSource source(backend().base_url(), token);
  source.set_handler([&](const lirra::stream::ViewerEvent&) {
    {
      const std::lock_guard lock(mutex);
      handled = Clock::now();
      ++received;
    }
    cv.notify_all();
  });
  source.start();
  while (source.status() != "connected") std::this_thread::sleep_for(10ms);
  Injector injector;
  std::vector<double> samples;
  for (auto _ : state) {
    const int before = received;
    const auto sent = Clock::now();
    injector.send("latency");
    injector.read_reply();
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, 10s, [&] { return received > before; });
      const double seconds = std::chrono::duration<double>(handled - sent).count();
      state.SetIterationTime(seconds);
      samples.push_back(seconds * 1e6);
    }
  }
  source.stop();
  report_median_us(state, std::move(samples));
}
BENCHMARK(EventToHandler)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The same event read by a bare WebSocket client on the stream, to split the figure above.
void EventToBareClient(benchmark::State& state) {
  lirra::net::WebSocketClient ws;
  lirra::net::WebSocketOptions options;
  options.headers.set("Authorization", "Bearer " + token_for("bare"));
  ws.connect(stream_url(), options);
  ws.receive(10s);  // hello
  Injector injector;
  for (auto _ : state) {
    const auto sent = Clock::now();
    injector.send("bare");
    while (true) {
      const auto frame = ws.receive(10s);
      if (!frame || frame->find("\"chat\"") != std::string::npos) break;  // pings pass by
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
    injector.read_reply();
  }
}
BENCHMARK(EventToBareClient)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The injecting request alone (nobody listens), to split the figure above.
void InjectOnly(benchmark::State& state) {
  Injector injector;
  for (auto _ : state) benchmark::DoNotOptimize(injector.inject("nobody"));
}
BENCHMARK(InjectOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same with a fresh connection per request, as the tests' helper sends it.
void InjectFreshConnection(benchmark::State& state) {
  for (auto _ : state) inject("nobody");
}
BENCHMARK(InjectFreshConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::vector<std::unique_ptr<lirra::net::WebSocketClient>> open_streams(int count,
                                                                       const std::string& prefix) {
  std::vector<std::unique_ptr<lirra::net::WebSocketClient>> streams;
  std::string token;
  for (int i = 0; i < count; ++i) {
    if (i % 32 == 0) token = token_for(prefix);  // each token holds at most 32 streams
    auto ws = std::make_unique<lirra::net::WebSocketClient>();
    lirra::net::WebSocketOptions options;
    options.headers.set("Authorization", "Bearer " + token);
    ws->connect(stream_url(), options);
    ws->receive(10s);  // hello
    streams.push_back(std::move(ws));
  }
  return streams;
}

void FanOut200(benchmark::State& state) {
  auto streams = open_streams(200, "fanout");
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    inject("fanout");
    for (auto& ws : streams) {
      while (true) {
        const auto frame = ws->receive(10s);
        if (!frame || frame->find("\"chat\"") != std::string::npos) break;  // pings pass by
      }
    }
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
}
BENCHMARK(FanOut200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void IdleStreams1000(benchmark::State& state) {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &limit);
  const long before = rss_kib(backend().process().pid());
  for (auto _ : state) {
    auto streams = open_streams(1000, "idle");
    state.counters["backend_rss_mb"] = rss_kib(backend().process().pid()) / 1024.0;
    state.counters["rss_before_mb"] = before / 1024.0;
  }
}
BENCHMARK(IdleStreams1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

double cpu_seconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

void IdleSourceCpu(benchmark::State& state) {
  lirra::stream::BackendEventSource source(backend().base_url(), token_for("quiet"));
  source.set_handler([](const lirra::stream::ViewerEvent&) {});
  source.start();
  while (source.status() != "connected") std::this_thread::sleep_for(10ms);
  for (auto _ : state) {
    const double cpu = cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(10s);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["core_percent"] = 100.0 * (cpu_seconds() - cpu) / wall;
  }
  source.stop();
}
BENCHMARK(IdleSourceCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
