// The automation API against the window's own paths, in one run:
//   1. A cached line from a client's `speak` to its item_started, against the same line queued on
//      the UI thread as the window's buttons queue it (target: median under 15 ms, ratio <= 1.3).
//   2. The speech worker's overhead per item (time in the worker beyond the clips' own length)
//      with 16 subscribed clients hearing every event plus 100 stream events a second, against no
//      client at all (target: ratio <= 1.1).
// The player is a stand-in (LIRRA_PLAYER) that returns at once; clips are 20 ms of quiet.
//
// Usage: automation_bench [rounds]   (default 40)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "core/lirra_app.h"
#include "idle_engine.h"
#include "net/websocket_client.h"
#include "store/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace lirra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double CLIP_SECONDS = 0.02;
const std::string TOKEN = "bench-token";

class ShortEngine : public bench::IdleEngine {
 public:
  int sample_rate() const override { return 8000; }
  AudioClip synthesize(const std::string&, const std::optional<fs::path>&, double, int) override {
    AudioClip clip;
    clip.sample_rate = 8000;
    clip.samples.assign(static_cast<size_t>(CLIP_SECONDS * 8000), 0.0f);
    return clip;
  }
};

// The UI thread: runs posted calls in order.
class UiLoop {
 public:
  UiLoop() : thread_([this] { run(); }) {}
  ~UiLoop() {
    post({});
    thread_.join();
  }
  PostFn poster() {
    return [this](std::function<void()> fn) { post(std::move(fn)); };
  }
  void post(std::function<void()> fn) {
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  void call(const std::function<void()>& fn) {
    std::promise<void> done;
    post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !calls_.empty(); });
        fn = std::move(calls_.front());
        calls_.pop_front();
      }
      if (!fn) return;
      fn();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> calls_;
  std::thread thread_;
};

// When items start and end.
class Marks : public QueueListener {
 public:
  void item_started(const QueueEntry&) override { bump(started_, last_start_); }
  void item_finished(const QueueEntry&, ItemEnd) override { bump(ended_, last_end_); }
  Clock::time_point wait_started(int n) { return wait(started_, n, last_start_); }
  Clock::time_point wait_ended(int n) { return wait(ended_, n, last_end_); }

 private:
  void bump(int& counter, Clock::time_point& at) {
    {
      const std::lock_guard lock(mutex_);
      ++counter;
      at = Clock::now();
    }
    cv_.notify_all();
  }
  Clock::time_point wait(int& counter, int n, Clock::time_point& at) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return counter >= n; });
    return at;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int started_ = 0;
  int ended_ = 0;
  Clock::time_point last_start_;
  Clock::time_point last_end_;
};

// A client that said hello; subscribed ones read every event on a thread of their own.
class Client {
 public:
  explicit Client(const std::string& url) {
    ws_.connect(url);
    request(Json{{"op", "hello"}, {"token", TOKEN}});
  }
  ~Client() {
    reading_ = false;
    if (reader_.joinable()) reader_.join();
    ws_.close();
  }
  void send(const Json& message) { ws_.send(dump_json(message)); }
  Json request(const Json& message) {
    send(message);
    for (;;) {
      if (auto text = ws_.receive(10s)) return parse_json(*text).value_or(nullptr);
    }
  }
  void subscribe_and_read() {
    request(Json{{"op", "subscribe"},
                 {"events",
                  {"item_queued", "item_started", "item_finished", "item_dropped", "stream_event",
                   "muted"}}});
    reader_ = std::thread([this] {
      while (reading_) {
        try {
          ws_.receive(100ms);
        } catch (...) {
          return;
        }
      }
    });
  }

 private:
  net::WebSocketClient ws_;
  std::atomic<bool> reading_{true};
  std::thread reader_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double ms_since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

// A client once the server has a free place: it notices a client that left a moment later.
std::unique_ptr<Client> connect_when_free(const std::string& url) {
  for (int attempt = 0;; ++attempt) {
    try {
      return std::make_unique<Client>(url);
    } catch (const net::WebSocketError&) {
      if (attempt == 100) throw;
      std::this_thread::sleep_for(20ms);
    }
  }
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  TempDir home{"lirra_automation_bench_"};
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::setenv("LIRRA_AUTO_UPDATE", "0", 1);
  ::setenv("TMPDIR", home.path().c_str(), 1);
  ::setenv("PULSE_SERVER", "unix:/nonexistent/lirra-bench", 1);
  const fs::path player = home.path() / "player.sh";
  write_file_atomic(player, "#!/bin/sh\nexit 0\n");
  fs::permissions(player, fs::perms::owner_all);
  ::setenv("LIRRA_PLAYER", player.c_str(), 1);
  settings::set("automation_token", TOKEN);
  settings::set("automation_port", 7090);

  UiLoop ui;
  LirraAppSeams seams;
  seams.post = ui.poster();
  seams.make_engine = [] { return std::make_unique<ShortEngine>(); };
  seams.hard_exit = [](int) {};
  auto app = std::make_unique<LirraApp>(std::move(seams));
  auto marks = std::make_shared<Marks>();
  app->add_queue_listener(marks);
  std::string url;
  ui.call([&] {
    app->_toggle_automation(true);
    url = app->automation_address();
  });
  if (url.empty()) {
    std::fprintf(stderr, "the automation API did not start\n");
    return 1;
  }
  const std::string line = "A line that is already in the cache.";
  int items = 0;

  // 1. speak to item_started, in turns with the UI thread's own queueing. The client leaves
  // before part 2, whose 16 listeners fill the server's client cap.
  std::vector<double> api_ms, button_ms;
  {
    Client client(url);
    for (int round = 0; round < rounds + 2; ++round) {
      const auto t0 = Clock::now();
      ui.post([&] { app->_queue_item(SpeechItem::tts(line)); });
      const double button = ms_since(t0, marks->wait_started(++items));
      marks->wait_ended(items);
      const auto t1 = Clock::now();
      client.send(Json{{"op", "speak"}, {"text", line}});
      const double api = ms_since(t1, marks->wait_started(++items));
      marks->wait_ended(items);
      if (round >= 2) {  // the first rounds fill the cache
        button_ms.push_back(button);
        api_ms.push_back(api);
      }
    }
  }

  // 2. The worker's per-item overhead, alone and with 16 busy listeners.
  const auto overhead_ms = [&](int count) {
    const int first = items;
    const auto t0 = Clock::now();
    ui.call([&] {
      for (int i = 0; i < count; ++i) app->_queue_item(SpeechItem::tts(line));
    });
    items += count;
    const auto done = marks->wait_ended(items);
    (void)first;
    return (ms_since(t0, done) - count * CLIP_SECONDS * 1000.0) / count;
  };
  constexpr int BATCH = 20;
  std::vector<double> alone, busy;
  for (int trial = 0; trial < std::max(3, rounds / 8); ++trial) {
    alone.push_back(overhead_ms(BATCH));
    std::vector<std::unique_ptr<Client>> listeners;
    for (int i = 0; i < 16; ++i) {
      listeners.push_back(connect_when_free(url));
      listeners.back()->subscribe_and_read();
    }
    std::atomic<bool> publishing{true};
    std::thread publisher([&] {
      auto next = Clock::now();
      while (publishing) {
        app->_automation_publish("stream_event", [] {
          return Json{{"data", {{"kind", "chat"}, {"user", "viewer"}, {"message", "hello"}}}};
        });
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
    busy.push_back(overhead_ms(BATCH));
    publishing = false;
    publisher.join();
  }

  const double api = median(api_ms), button = median(button_ms);
  std::printf(
      "speak to item_started: %.2f ms median vs the UI thread's queueing %.2f ms = %.2fx "
      "(target under 15 ms, <= 1.3x)\n",
      api, button, api / button);
  const double quiet = median(alone), loaded = median(busy);
  std::printf(
      "worker overhead per item: %.2f ms with 16 clients at 100 events/s vs %.2f ms alone "
      "= %.2fx (target <= 1.1x)\n",
      loaded, quiet, loaded / quiet);
  ui.call([&] { app->_toggle_automation(false); });
  return 0;
}
