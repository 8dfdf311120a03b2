#pragma once

// What the benches that drive a whole LirraApp share: a slow engine, the UI event loop they run
// themselves, a window that only keeps the status, and the figures they print.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_view.h"
#include "idle_engine.h"

namespace lirra::bench {

inline double epoch_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A loaded engine that takes 300 ms per line, like a fast GPU render: 2.0 s of tone, or 0.5 s
// for a line that starts with "short".
class SlowEngine : public IdleEngine {
 public:
  AudioClip synthesize(const std::string& text, const std::optional<std::filesystem::path>&, double,
                       int) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return clip(text.starts_with("short") ? 0.5 : 2.0);
  }
  static AudioClip clip(double seconds) {
    AudioClip c;
    c.sample_rate = 48000;
    c.samples.resize(static_cast<size_t>(seconds * c.sample_rate));
    for (size_t i = 0; i < c.samples.size(); ++i) {
      c.samples[i] = static_cast<float>(0.2 * std::sin(i * 0.05));
    }
    return c;
  }
};

// The UI event loop, run by main().
class Posts {
 public:
  PostFn poster() {
    return [this](std::function<void()> fn) {
      const std::lock_guard lock(mutex_);
      calls_.push_back(std::move(fn));
    };
  }
  void run_pending() {
    std::deque<std::function<void()>> calls;
    {
      const std::lock_guard lock(mutex_);
      calls.swap(calls_);
    }
    for (auto& call : calls) call();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

class StatusView : public AppView {
 public:
  std::string status;
  void set_status(const std::string& t) override { status = t; }
  void notify(const std::string&, const std::string&) override {}
  void set_progress(double) override {}
  void busy_bar(bool) override {}
  void set_busy(bool) override {}
  void set_synth_picker_enabled(bool) override {}
  void show_update_banner(const std::string&) override {}
  void show_device_choice(const std::string&) override {}
  void show_quality_choice(const std::string&) override {}
  void show_speed_choice(const std::string&) override {}
  void set_voice_entries(const std::vector<std::string>&) override {}
  void show_voice(const std::string&) override {}
  std::string voice_shown() const override { return ""; }
  std::string text_box() const override { return ""; }
  std::optional<std::filesystem::path> ask_save_wav_path() override { return std::nullopt; }
  void show_tts_enabled(bool) override {}
  void library_changed() override {}
  void destroy_window() override {}
};

// Start times (epoch seconds) that a stand-in player logs, one a line: waits until there are
// `count` and returns the last; exits the bench when the player never starts.
inline double wait_for_player_start(const std::filesystem::path& log, size_t count) {
  for (int i = 0; i < 20000; ++i) {
    std::ifstream in(log);
    std::vector<double> starts;
    for (double t = 0; in >> t;) starts.push_back(t);
    if (starts.size() >= count) return starts[count - 1];
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::fprintf(stderr, "the player never started\n");
  std::exit(1);
}

struct Stats {
  double median, p90, min;
};

// Median, 90th percentile and minimum of a list of seconds, in milliseconds.
inline Stats stats_ms(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  const auto at = [&](double q) {
    return seconds[std::min(seconds.size() - 1, static_cast<size_t>(q * seconds.size()))] * 1000;
  };
  return {at(0.5), at(0.9), seconds.front() * 1000};
}

}  // namespace lirra::bench
