// The audio output, against a PulseAudio server of its own with two null sinks (the tests' own
// harness, tests/support/pulse_server.h), in one run:
//
// 1. Latency: _enqueue_speech of a line already in the synthesis cache to its first sample
//    written to the device, through the libpulse output and through Qt Multimedia's QAudioSink,
//    beside the external-player path (a stand-in pw-play whose first act is to log its start).
//    The three applications take turns, round by round. Target: device median under 10 ms.
// 2. Underruns: 100 consecutive cached lines on each device output while two busy loops hold the
//    two cores, counted from the sink's reported underflows. Target: none.
// 3. Idle CPU of the process with both device outputs connected and nothing playing. Target: <1%.
//
// Usage: audio_output_bench [rounds] [lines]   (default 40 and 100)

#include <sys/resource.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_bench_support.h"
#include "audio/output_backend_qt.h"
#include "base/files.h"
#include "core/lirra_app.h"
#include "support/pulse_server.h"
#include "synthesis/caching_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace lirra;
using namespace lirra::bench;
using namespace std::chrono_literals;

enum class Path { Pulse, Qt, Player };
const char* name_of(Path path) {
  return path == Path::Pulse ? "libpulse" : path == Path::Qt ? "Qt QAudioSink" : "external player";
}

// One application object with one kind of output, and what it reports.
struct Rig {
  Path path;
  StatusView view;
  std::unique_ptr<LirraApp> app;
  std::shared_ptr<SoundOutput> output;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<double> first_samples;  // epoch seconds
  int finished = 0;

  double wait_first_sample(size_t count) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, 20s, [&] { return first_samples.size() >= count; })) {
      std::fprintf(stderr, "%s: no first sample\n", name_of(path));
      std::exit(1);
    }
    return first_samples[count - 1];
  }
  void wait_finished(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return finished >= n; });
  }
  bool enqueue(const std::string& text, const fs::path& ref) {
    SpeechItem item = SpeechItem::tts(text, VoiceRef::clip(ref));
    item.on_done = [this](bool) {
      const std::lock_guard lock(mutex);
      ++finished;
      cv.notify_all();
    };
    return app->_enqueue_speech(std::move(item));
  }
};

std::unique_ptr<Rig> make_rig(Path path, Posts& posts) {
  auto rig = std::make_unique<Rig>();
  rig->path = path;
  LirraAppSeams seams;
  seams.post = posts.poster();
  seams.make_engine = [] {
    return std::make_unique<CachingEngine>(std::make_unique<SlowEngine>());
  };
  Rig* raw = rig.get();
  seams.make_sound_output = [raw, path](SoundOutputHooks hooks) {
    hooks.first_sample = [raw] {
      const double now = epoch_now();
      const std::lock_guard lock(raw->mutex);
      raw->first_samples.push_back(now);
      raw->cv.notify_all();
    };
    std::unique_ptr<sound::OutputBackend> backend;
    if (path == Path::Pulse) backend = sound::make_system_backend();
    if (path == Path::Qt) backend = sound::make_qt_backend();
    raw->output = std::make_shared<SoundOutput>(std::move(backend), std::move(hooks));
    return raw->output;
  };
  rig->app = std::make_unique<LirraApp>(std::move(seams));
  rig->app->attach_view(&rig->view);
  rig->app->start();
  return rig;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Plays `lines` cached short lines back to back on the rig while two busy loops hold the cores.
long underruns_under_load(Rig& rig, const fs::path& ref, int lines, Posts& posts) {
  std::atomic<bool> busy{true};
  std::vector<std::thread> loops;
  const auto give_up = std::chrono::steady_clock::now() + 10min;
  for (int i = 0; i < 2; ++i) {
    loops.emplace_back([&] {
      std::atomic<unsigned long> spin{0};
      while (busy.load() && std::chrono::steady_clock::now() < give_up) {
        spin.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  const long before = rig.output->underruns();
  const int done_before = rig.finished;
  for (int i = 0; i < lines; ++i) {
    // The queue holds 20: keep it half full.
    while (i - (rig.finished - done_before) >= 10) {
      posts.run_pending();
      std::this_thread::sleep_for(5ms);
    }
    if (!rig.enqueue("short line", ref)) --i;
  }
  rig.wait_finished(done_before + lines);
  busy.store(false);
  for (auto& loop : loops) loop.join();
  return rig.output->underruns() - before;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  const int lines = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  testing::PulseServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.failure().c_str());
    return 1;
  }
  const TempDir home("lirra_output_bench_");
  const fs::path log = home.path() / "plays.log";
  // The external path finds the stand-in as the system's player.
  std::ofstream(home.path() / "pw-play") << "#!/bin/bash\nprintf '%s\\n' \"$EPOCHREALTIME\" >> '"
                                         << log.string() << "'\nexec sleep 60\n";
  fs::permissions(home.path() / "pw-play", fs::perms::owner_all);
  const fs::path fake_tts = home.path() / "voxcpm_tts";
  std::ofstream(fake_tts) << "#!/bin/sh\nexit 1\n";
  fs::permissions(fake_tts, fs::perms::owner_all);
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::setenv("TMPDIR", home.path().c_str(), 1);
  ::unsetenv("LIRRA_PLAYER");
  ::setenv("PULSE_SERVER", server.address().c_str(), 1);
  ::setenv("LIRRA_VOXCPM_CPP_BIN", fake_tts.c_str(), 1);
  ::setenv("LIRRA_TTS_BACKEND", "voxcpm_cpp", 1);
  ::setenv("LIRRA_TTS_CACHE", "1", 1);
  ::setenv("LIRRA_AUTO_UPDATE", "0", 1);
  ::setenv("PATH", (home.path().string() + ":/usr/bin:/bin").c_str(), 1);
  const fs::path ref = home.path() / "voice.ref.wav";
  save_wav(ref, SlowEngine::clip(1.0).samples, 48000);
  const std::string line = "Thanks for the follow, have a great stream!";

  Posts posts;
  std::vector<std::unique_ptr<Rig>> rigs;
  for (const Path path : {Path::Pulse, Path::Qt, Path::Player})
    rigs.push_back(make_rig(path, posts));
  for (auto& rig : rigs) {
    while (rig->view.status.rfind("Ready", 0) != 0) {
      posts.run_pending();
      std::this_thread::sleep_for(2ms);
    }
    rig->app->_on_output_device(OutputRole::Speech, testing::PulseServer::SINK_B);
  }

  // The first line of each renders and fills the cache (and opens the device once).
  size_t player_starts = 0;
  std::vector<int> finished(rigs.size(), 0);
  std::vector<std::vector<double>> latency(rigs.size());
  for (int round = -1; round < rounds; ++round) {
    for (size_t k = 0; k < rigs.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(round + 1)) % rigs.size();  // take turns first
      Rig& rig = *rigs[i];
      const double t0 = epoch_now();
      if (!rig.enqueue(line, ref)) return 1;
      const double started = rig.path == Path::Player
                                 ? wait_for_player_start(log, ++player_starts)
                                 : rig.wait_first_sample(static_cast<size_t>(finished[i] + 1));
      if (round >= 0) latency[i].push_back(started - t0);
      rig.app->_skip_current(true);
      rig.wait_finished(++finished[i]);
      posts.run_pending();
    }
  }
  std::printf("rounds: %d (cached line, 2.0 s clip at 48 kHz, on sink B)\n", rounds);
  for (size_t i = 0; i < rigs.size(); ++i) {
    const Stats s = stats_ms(latency[i]);
    std::printf("enqueue -> first sample, %-16s median %6.2f ms, p90 %6.2f ms, min %6.2f ms\n",
                name_of(rigs[i]->path), s.median, s.p90, s.min);
  }
  const double pulse_ms = stats_ms(latency[0]).median;
  const double player_ms = stats_ms(latency[2]).median;
  std::printf("ratio libpulse / external player (medians): %.2f\n", pulse_ms / player_ms);
  std::printf("ratio Qt / libpulse (medians): %.2f\n", stats_ms(latency[1]).median / pulse_ms);
  std::printf("target: device median under 10 ms: %s\n", pulse_ms < 10.0 ? "met" : "NOT met");

  // Idle: both device outputs connected, nothing playing.
  posts.run_pending();
  std::this_thread::sleep_for(2s);
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(10s);
  const double idle =
      100.0 * (cpu_seconds() - cpu0) /
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::printf(
      "idle CPU, both device outputs connected, over 10 s: %.2f%% of one core (target < 1%%)\n",
      idle);

  bool underrun_free = true;
  for (size_t i = 0; i < 2; ++i) {
    const long underruns = underruns_under_load(*rigs[i], ref, lines, posts);
    std::printf("underruns over %d lines with two busy loops, %-16s %ld (target 0)\n", lines,
                name_of(rigs[i]->path), underruns);
    underrun_free = underrun_free && (i != 0 || underruns == 0);
  }
  return pulse_ms < 10.0 && idle < 1.0 && underrun_free ? 0 : 2;
}
