// Stopping the line that plays: a moderation frame (parsed from its text, then acted on by the
// application object) against the Skip button's path, in turns, each timed to the player's stop.
// The player is a stand-in (LIRRA_PLAYER) that holds its clip until it is killed; a round counts
// once that process is gone. Targets: the moderation frame's median under 20 ms, and at most
// 1.5x Skip's median in the same run.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "core/lirra_app.h"
#include "idle_engine.h"
#include "stream/moderation.h"
#include "stream/viewer_event.h"

namespace {

namespace fs = std::filesystem;
using namespace lirra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every line is a minute of quiet at 8 kHz: it plays until something stops it.
class LongLineEngine : public bench::IdleEngine {
 public:
  int sample_rate() const override { return 8000; }
  AudioClip synthesize(const std::string&, const std::optional<fs::path>&, double, int) override {
    AudioClip clip;
    clip.sample_rate = 8000;
    clip.samples.assign(60 * 8000, 0.0f);
    return clip;
  }
};

// Tells when an item's audio has started and when it has left the worker.
class Starts : public QueueListener {
 public:
  void item_started(const QueueEntry&) override { bump(started_); }
  void item_finished(const QueueEntry&, ItemEnd) override { bump(ended_); }
  void item_dropped(const QueueEntry&, ItemEnd) override { bump(ended_); }
  bool wait_started(int n) { return wait(started_, n); }
  bool wait_ended(int n) { return wait(ended_, n); }

 private:
  void bump(int& counter) {
    {
      const std::lock_guard lock(mutex_);
      ++counter;
    }
    cv_.notify_all();
  }
  bool wait(int& counter, int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return counter >= n; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int started_ = 0;
  int ended_ = 0;
};

// The application object with the stand-in player, built once for the whole run.
struct Rig {
  Rig() {
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ::setenv("LIRRA_AUTO_UPDATE", "0", 1);
    ::setenv("LIRRA_TTS_CACHE", "0", 1);
    ::setenv("TMPDIR", home.path().c_str(), 1);
    const fs::path player = home.path() / "player.sh";
    write_file_atomic(player, "#!/bin/sh\necho $$ > '" + pid_file().string() + ".part' && mv '" +
                                  pid_file().string() + ".part' '" + pid_file().string() +
                                  "'\nexec sleep 60\n");
    fs::permissions(player, fs::perms::owner_all);
    ::setenv("LIRRA_PLAYER", player.c_str(), 1);
    LirraAppSeams seams;
    seams.post = [](std::function<void()>) {};  // no window: nothing waits for the UI thread
    seams.make_engine = [] { return std::make_unique<LongLineEngine>(); };
    seams.hard_exit = [](int) {};
    app = std::make_unique<LirraApp>(std::move(seams));
    app->add_queue_listener(starts);
  }

  fs::path pid_file() const { return home.path() / "player.pid"; }

  // A viewer's chat line is playing: its player process runs. Returns that process.
  pid_t play_line(const std::string& viewer, const std::string& message_id) {
    fs::remove(pid_file());
    stream::ViewerEvent evt;
    evt.kind = "chat";
    evt.user = viewer;
    evt.message = "a line that plays until it is stopped";
    evt.message_id = message_id;
    app->_on_twitch_event(evt);
    starts->wait_started(++lines);
    pid_t pid = 0;
    while (pid == 0) {
      std::ifstream in(pid_file());
      if (!(in >> pid)) std::this_thread::sleep_for(100us);
    }
    return pid;
  }

  // Times `stop` from its call until the player process is gone, as a watcher that polls the
  // process from the start sees it: work the call does after the stop is not counted.
  double time_stop(pid_t pid, const std::function<void()>& stop) {
    std::atomic<bool> watching{false};
    Clock::time_point gone_at;
    std::thread watcher([&] {
      watching = true;
      while (::kill(pid, 0) == 0) std::this_thread::sleep_for(10us);
      gone_at = Clock::now();
    });
    while (!watching) std::this_thread::yield();
    const auto start = Clock::now();
    stop();
    watcher.join();
    starts->wait_ended(lines);
    return std::chrono::duration<double>(gone_at - start).count();
  }

  TempDir home{"lirra_queue_bench_"};
  std::shared_ptr<Starts> starts = std::make_shared<Starts>();
  std::unique_ptr<LirraApp> app;
  int lines = 0;
};

Rig& rig() {
  static Rig instance;
  return instance;
}

double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2] * 1e6;
}

// Skip and the moderation frame take turns, so that both meet the same load on the machine.
void StopThePlayingLine(benchmark::State& state) {
  std::vector<double> skip, moderation;
  int round = 0;
  for (auto _ : state) {
    const bool moderated = round % 2 == 1;
    // A fresh viewer each round: a ban mutes the last one for the session.
    const std::string viewer = "viewer_" + std::to_string(round++);
    const pid_t pid = rig().play_line(viewer, "msg-" + viewer);
    const std::string frame =
        Json{{"kind", "moderation"}, {"action", "ban"}, {"user_login", viewer}}.dump();
    const double seconds = rig().time_stop(pid, [&] {
      if (!moderated) {
        rig().app->_skip_current(true);
        return;
      }
      // The frame as the event source receives it: parsed, then handed to the application.
      const auto action = stream::moderation_from_message(Json::parse(frame));
      rig().app->_on_moderation(*action, "twitch");
    });
    state.SetIterationTime(seconds);
    (moderated ? moderation : skip).push_back(seconds);
  }
  state.counters["skip_median_us"] = median_us(skip);
  state.counters["moderation_median_us"] = median_us(moderation);
}
BENCHMARK(StopThePlayingLine)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(120);

}  // namespace

BENCHMARK_MAIN();
