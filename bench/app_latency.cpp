// Queue latency: from _enqueue_speech of a line that is already in the synthesis cache to the
// system player being started. Target: under 50 ms median.
//
// The player is a stand-in script (LIRRA_PLAYER) whose first act is to log its start time, so
// the figure includes the worker waking up, the cache lookup and WAV read, normalisation, the
// temp WAV write and the player's start. Baseline in the same run: playback::play of the same
// clip straight into the same stand-in (the WAV write and player start alone). The in-process
// device output has its own bench (audio_output_bench).
//
// Usage: app_latency_bench [rounds]   (default 40)

#include <algorithm>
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
#include "audio/playback.h"
#include "base/files.h"
#include "core/lirra_app.h"
#include "synthesis/caching_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace lirra;
using namespace lirra::bench;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  const TempDir home("lirra_latency_");
  const fs::path log = home.path() / "plays.log";
  const fs::path player = home.path() / "player.sh";
  std::ofstream(player) << "#!/bin/bash\nprintf '%s\\n' \"$EPOCHREALTIME\" >> '" << log.string()
                        << "'\nexec sleep 60\n";
  fs::permissions(player, fs::perms::owner_all);
  const fs::path fake_tts = home.path() / "voxcpm_tts";
  std::ofstream(fake_tts) << "#!/bin/sh\nexit 1\n";
  fs::permissions(fake_tts, fs::perms::owner_all);
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::setenv("TMPDIR", home.path().c_str(), 1);
  ::setenv("LIRRA_PLAYER", player.c_str(), 1);
  ::setenv("LIRRA_VOXCPM_CPP_BIN", fake_tts.c_str(), 1);
  ::setenv("LIRRA_TTS_BACKEND", "voxcpm_cpp", 1);
  ::setenv("LIRRA_TTS_CACHE", "1", 1);
  ::setenv("LIRRA_AUTO_UPDATE", "0", 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  const fs::path ref = home.path() / "voice.ref.wav";
  save_wav(ref, SlowEngine::clip(1.0).samples, 48000);

  Posts posts;
  StatusView view;
  LirraAppSeams seams;
  seams.post = posts.poster();
  seams.make_engine = [] {
    return std::make_unique<CachingEngine>(std::make_unique<SlowEngine>());
  };
  LirraApp app(std::move(seams));
  app.attach_view(&view);
  app.start();
  while (view.status.rfind("Ready", 0) != 0) {
    posts.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::mutex mutex;
  std::condition_variable cv;
  int finished = 0;
  const auto enqueue_line = [&] {
    SpeechItem item =
        SpeechItem::tts("Thanks for the follow, have a great stream!", VoiceRef::clip(ref));
    item.on_done = [&](bool) {
      const std::lock_guard lock(mutex);
      ++finished;
      cv.notify_all();
    };
    return app._enqueue_speech(std::move(item));
  };
  const auto wait_finished = [&](int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return finished >= n; });
  };

  // The first round renders and fills the cache.
  size_t plays = 0;
  enqueue_line();
  wait_for_player_start(log, ++plays);
  app._skip_current(true);
  wait_finished(1);

  std::vector<double> queued;
  for (int i = 0; i < rounds; ++i) {
    const double t0 = epoch_now();
    if (!enqueue_line()) return 1;
    queued.push_back(wait_for_player_start(log, ++plays) - t0);
    app._skip_current(true);
    wait_finished(i + 2);
    posts.run_pending();
  }

  const AudioClip clip = SlowEngine::clip(2.0);
  std::vector<double> direct;
  for (int i = 0; i < rounds; ++i) {
    playback::stop();  // as Skip did for the queued rounds
    const double t0 = epoch_now();
    if (!playback::play(clip.samples, clip.sample_rate, 1.0)) return 1;
    direct.push_back(wait_for_player_start(log, ++plays) - t0);
  }
  playback::stop();

  const Stats q = stats_ms(queued);
  const Stats d = stats_ms(direct);
  std::printf("rounds: %d (cached line, 2.0 s clip at 48 kHz)\n", rounds);
  std::printf("enqueue -> player started: median %.2f ms, p90 %.2f ms, min %.2f ms\n", q.median,
              q.p90, q.min);
  std::printf("baseline play -> player started: median %.2f ms, p90 %.2f ms, min %.2f ms\n",
              d.median, d.p90, d.min);
  std::printf("ratio (queue / baseline, medians): %.2f\n", q.median / d.median);
  std::printf("target: median under 50 ms: %s\n", q.median < 50.0 ? "met" : "NOT met");
  return q.median < 50.0 ? 0 : 2;
}
