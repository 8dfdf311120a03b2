#pragma once

// Small helpers for speech tests: a gate that holds a render until the test opens it, a
// recorder of completion callbacks and status texts, and an overlay that records what it got.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/overlay_sink.h"

namespace lirra::testing {

using SteadyClock = std::chrono::steady_clock;

inline double seconds_between(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Holds whoever calls pass() until open() is called.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait_entered(int n, double timeout_s = 10.0) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                        [&] { return entered_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int entered_ = 0;
};

struct Outcome {
  std::string id;
  bool success = false;
  SteadyClock::time_point at;
};

// Records completion callbacks and status texts from any thread.
class Recorder {
 public:
  std::function<void(bool)> done(std::string id) {
    return [this, id = std::move(id)](bool success) {
      {
        const std::lock_guard lock(mutex_);
        outcomes_.push_back({id, success, SteadyClock::now()});
      }
      cv_.notify_all();
    };
  }
  void status(const std::string& text) {
    {
      const std::lock_guard lock(mutex_);
      statuses_.push_back(text);
    }
    cv_.notify_all();
  }
  bool wait_done(size_t n, double timeout_s = 10.0) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                        [&] { return outcomes_.size() >= n; });
  }
  bool wait_status(const std::string& text, double timeout_s = 10.0) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] {
      for (const auto& s : statuses_) {
        if (s == text) return true;
      }
      return false;
    });
  }
  std::vector<Outcome> outcomes() const {
    const std::lock_guard lock(mutex_);
    return outcomes_;
  }
  std::vector<std::string> statuses() const {
    const std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Outcome> outcomes_;
  std::vector<std::string> statuses_;
};

// An overlay that is "running" when told so and records every call.
class RecordingOverlay : public OverlaySink {
 public:
  bool live = false;
  bool refuse_media = false;
  bool refuse_speech = false;
  bool running() const override { return live; }
  void speak(const OverlaySpeech& speech) override {
    if (refuse_speech) throw std::runtime_error("no page is open");
    const std::lock_guard lock(mutex_);
    spoken_.push_back(speech);
  }
  void show_media(const OverlayMedia& media) override {
    if (refuse_media) throw std::runtime_error("no page is open");
    const std::lock_guard lock(mutex_);
    media_.push_back(media);
  }
  void clear() override {
    const std::lock_guard lock(mutex_);
    ++clears_;
  }
  std::vector<OverlaySpeech> spoken() const {
    const std::lock_guard lock(mutex_);
    return spoken_;
  }
  std::vector<OverlayMedia> media() const {
    const std::lock_guard lock(mutex_);
    return media_;
  }
  int clears() const {
    const std::lock_guard lock(mutex_);
    return clears_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<OverlaySpeech> spoken_;
  std::vector<OverlayMedia> media_;
  int clears_ = 0;
};

}  // namespace lirra::testing
