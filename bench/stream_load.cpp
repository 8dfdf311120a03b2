// A busy chat: 1,000 chat events a second for 10 s injected at our lirra-backend and streamed to
// the application object's real Twitch connection, every one filtered out by a switch (chat
// reading off). With --panel, chat is read instead, into the real main window with its queue
// panel open: the queue stays full, the rest is dropped, and the panel shows every change.
// Measured at the same time:
//   - the UI thread's responsiveness: a no-op posted every 5 ms through the application's poster
//     onto a Qt event loop, from the post to its run (p50 / p99 / max). Target: p99 under 50 ms.
//     Baseline in the same run: the same probe on the same loop before any event is sent.
//   - delivery: every injected event reaches the routing exactly once (handler calls counted by
//     the event's number; none missing, none twice).
//   - with --panel: how often the panel drew (at most once a frame) and the most widgets it held
//     (never more than its rows for the queue's capacity, the history and the muted list).
//
// Usage: stream_load_bench [events_per_second] [seconds] [--panel]   (default 1000 10)

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "core/lirra_app.h"
#include "idle_engine.h"
#include "stream/session.h"
#include "stream/viewer_event.h"
#include "support/backend_process.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/queue_panel.h"
#include "ui/theme.h"

namespace {

namespace fs = std::filesystem;
using namespace lirra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double percentile_ms(std::vector<double> seconds, double p) {
  if (seconds.empty()) return 0.0;
  std::sort(seconds.begin(), seconds.end());
  const auto at = static_cast<size_t>(p * static_cast<double>(seconds.size() - 1));
  return seconds[at] * 1000.0;
}

// Posts a no-op every 5 ms from its own thread and records how long each took to run.
class UiProbe {
 public:
  explicit UiProbe(PostFn post) : post_(std::move(post)) {}

  std::vector<double> run_for(std::chrono::milliseconds span) {
    auto samples = std::make_shared<std::vector<double>>();
    auto mutex = std::make_shared<std::mutex>();
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
      const auto sent = Clock::now();
      post_([samples, mutex, sent] {
        const double waited = std::chrono::duration<double>(Clock::now() - sent).count();
        const std::lock_guard lock(*mutex);
        samples->push_back(waited);
      });
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(200ms);  // the last probes run
    const std::lock_guard lock(*mutex);
    return *samples;
  }

 private:
  PostFn post_;
};

void report(const char* name, const std::vector<double>& samples) {
  std::printf("%-26s n=%zu  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", name, samples.size(),
              percentile_ms(samples, 0.5), percentile_ms(samples, 0.99),
              percentile_ms(samples, 1.0));
}

// Sends events [first, total) stepping by `step`, each at its slot of the schedule; how many the
// backend delivered to no connection.
int inject_share(const testing::BackendProcess& backend, const std::string& login, int first,
                 int step, int total, int rate, Clock::time_point start) {
  int undelivered = 0;
  for (int i = first; i < total; i += step) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / rate));
    const Json event{{"kind", "chat"}, {"user", "viewer"}, {"message", "e" + std::to_string(i)}};
    const auto [status, reply] =
        backend.dev("POST", "/dev/events", {{"login", login}, {"event", event}});
    if (status != 200 || reply.value("delivered", 0) < 1) ++undelivered;
  }
  return undelivered;
}

// Lines of one second (of quiet at 8 kHz), so that the worker plays at a line's pace.
class SecondLineEngine : public bench::IdleEngine {
 public:
  AudioClip synthesize(const std::string&, const std::optional<fs::path>&, double, int) override {
    AudioClip clip;
    clip.sample_rate = 8000;
    clip.samples.assign(8000, 0.0f);
    return clip;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool panel = std::erase(args, "--panel") > 0;
  const int rate = args.size() > 0 ? std::max(1, std::atoi(args[0].c_str())) : 1000;
  const int seconds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 10;
  const int total = rate * seconds;
  constexpr int INJECTORS = 4;

  const TempDir home("lirra_stream_load_");
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::setenv("LIRRA_AUTO_UPDATE", "0", 1);
  ::setenv("LIRRA_TWITCH_DEV", "1", 1);
  ::setenv("LIRRA_TWITCH_SESSION_FILE", (home.path() / "twitch.json").c_str(), 1);

  int qt_argc = 1;
  char qt_name[] = "stream_load_bench";
  char* qt_argv[] = {qt_name, nullptr};
  if (panel && !std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Every line "plays" at once and is paced by the worker alone.
  if (panel) ::setenv("LIRRA_PLAYER", "/bin/true", 1);
  std::unique_ptr<QCoreApplication> qt_app =
      panel ? std::make_unique<QApplication>(qt_argc, qt_argv)
            : std::make_unique<QCoreApplication>(qt_argc, qt_argv);
  QCoreApplication& qt = *qt_app;
  if (panel) theme::apply(static_cast<QApplication&>(qt));
  const PostFn post = [](std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
  };

  testing::BackendProcess backend;
  const std::string login = "load";
  stream::connect_dev(backend.base_url(), login);  // stored: the app connects from it

  // Handler calls by event number, counted on the source's thread before the routing runs.
  std::vector<std::atomic<int>> seen(static_cast<size_t>(total));
  std::atomic<int> warmups{0};
  LirraAppSeams seams;
  seams.post = post;
  seams.make_engine = [panel]() -> std::unique_ptr<SpeechEngine> {
    if (panel) return std::make_unique<SecondLineEngine>();
    return std::make_unique<bench::IdleEngine>();
  };
  seams.hard_exit = [](int) {};  // closing the window at the end must not end the report
  seams.start_event_source = [&](const stream::BackendSession& session, EventHandler handler,
                                 RepairHandler repair, ModerationHandler moderation) {
    return start_backend_source(
        session,
        [&, handler = std::move(handler)](stream::ViewerEvent evt) {
          const std::string message = evt.message.value_or("");
          const auto n = message.starts_with("e") ? parse_int(message.substr(1)) : std::nullopt;
          if (n && *n >= 0 && *n < total) {
            ++seen[static_cast<size_t>(*n)];
          } else {
            ++warmups;
          }
          handler(std::move(evt));
        },
        std::move(repair), std::move(moderation));
  };
  LirraApp app(std::move(seams));
  app.set_reading_enabled("chat", panel);
  std::unique_ptr<MainWindow> window;
  QueuePanel* queue_panel = nullptr;
  int most_widgets = 0;
  int draws_before = 0;
  double load_seconds = 0.0;
  QTimer widget_count;
  if (panel) {
    window = std::make_unique<MainWindow>(app, make_qt_dialogs());
    app.attach_view(window.get());
    window->show();
    queue_panel = window->queue_panel();
    queue_panel->set_expanded(true);
    QObject::connect(&widget_count, &QTimer::timeout, [&] {
      most_widgets = std::max<int>(most_widgets,
                                   static_cast<int>(queue_panel->findChildren<QWidget*>().size()));
    });
    widget_count.start(50);
  }

  int status = 0;
  std::thread driver([&] {
    post([&app] { app._stream_connect("twitch", false); });
    // Connected once an event reaches it.
    const Json warmup{{"kind", "chat"}, {"user", "viewer"}, {"message", "warmup"}};
    const auto connect_until = Clock::now() + 60s;
    while (backend.dev("POST", "/dev/events", {{"login", login}, {"event", warmup}})
                   .second.value("delivered", 0) < 1 &&
           Clock::now() < connect_until) {
      std::this_thread::sleep_for(50ms);
    }
    UiProbe probe(post);
    const auto idle = probe.run_for(2s);
    if (queue_panel) post([&] { draws_before = queue_panel->draws(); });

    const auto start = Clock::now() + 50ms;
    std::vector<std::thread> injectors;
    std::atomic<int> undelivered{0};
    for (int k = 0; k < INJECTORS; ++k) {
      injectors.emplace_back([&, k] {
        undelivered += inject_share(backend, login, k, INJECTORS, total, rate, start);
      });
    }
    const auto busy = probe.run_for(std::chrono::seconds(seconds));
    for (auto& t : injectors) t.join();
    const double sent_s = std::chrono::duration<double>(Clock::now() - start).count();

    // Every delivered event reaches the handler; give the stream time to drain.
    const auto counted = [&] {
      long long sum = 0;
      for (const auto& n : seen) sum += n.load();
      return sum;
    };
    const auto drain_until = Clock::now() + 30s;
    while (counted() < total - undelivered && Clock::now() < drain_until) {
      std::this_thread::sleep_for(50ms);
    }
    int missing = 0, twice = 0;
    for (const auto& n : seen) {
      missing += n.load() == 0;
      twice += n.load() > 1;
    }

    std::printf("injected %d chat events in %.2f s (%.0f/s; target %d/s), %d undelivered\n", total,
                sent_s, total / sent_s, rate, undelivered.load());
    std::printf("handler calls: %lld; missing %d, read twice %d (warm-up events %d)\n", counted(),
                missing, twice, warmups.load());
    report("posted no-op, idle loop", idle);
    report("posted no-op, under load", busy);
    const double idle_p99 = percentile_ms(idle, 0.99);
    const double busy_p99 = percentile_ms(busy, 0.99);
    std::printf("p99 ratio loaded / idle: %.2f  (target: loaded p99 < 50 ms)\n",
                idle_p99 > 0 ? busy_p99 / idle_p99 : 0.0);
    load_seconds = sent_s;
    if (missing > undelivered || twice > 0 || busy_p99 >= 50.0) status = 1;
    post([] { QCoreApplication::quit(); });
  });
  const int qt_status = qt.exec();
  driver.join();
  if (queue_panel) {
    // Read on the UI thread, after the run.
    const int draws = queue_panel->draws() - draws_before;
    std::printf(
        "queue panel: %d draws in %.1f s (%.1f/s; one a frame is %d/s), at most %d "
        "widgets\n",
        draws, load_seconds, draws / load_seconds, 1000 / QueuePanel::FRAME_MS, most_widgets);
    if (draws / load_seconds > 1000.0 / QueuePanel::FRAME_MS + 1) status = 1;
    app.detach_view(window.get());
  }
  window.reset();
  return status != 0 ? status : qt_status;
}
