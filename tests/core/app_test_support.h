#pragma once

// The application object without widgets: a window that records what it is told, a post queue
// the test drains on its own thread (standing in for the UI event loop), and a scripted engine
// built through the factory seam.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/files.h"
#include "core/app_view.h"
#include "core/lirra_app.h"
#include "pipeline/speech_fakes.h"
#include "pipeline/standin_player.h"
#include "synthesis/engine.h"
#include "test_env.h"

namespace lirra::testing {

namespace fs = std::filesystem;

// Runs posted calls when the test asks, like a UI event loop that the test drives. The queue
// outlives the fixture for as long as a poster does: a background thread of the application may
// still post after the test has ended, and its call is then dropped unrun.
class PostQueue {
 public:
  PostFn poster() {
    return [queue = queue_](std::function<void()> fn) {
      {
        const std::lock_guard lock(queue->mutex);
        queue->calls.push_back(std::move(fn));
      }
      queue->cv.notify_all();
    };
  }

  // Runs posted calls until `done` holds or the time is up; returns `done()`.
  bool run_until(const std::function<bool()>& done, double timeout_s = 10.0) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(timeout_s));
    while (!done()) {
      // Short slices: `done` may also turn true on another thread without a post.
      const auto slice = std::min<std::chrono::steady_clock::time_point>(
          until, std::chrono::steady_clock::now() + SLICE);
      auto call = take(slice);
      if (!call) {
        if (std::chrono::steady_clock::now() >= until) return done();
        continue;
      }
      (*call)();
    }
    return true;
  }

  // Runs what is queued now and whatever that queues, until the queue stays empty for `quiet_s`.
  void drain(double quiet_s = 0.05) {
    const auto quiet = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(quiet_s));
    while (auto call = take(std::chrono::steady_clock::now() + quiet)) (*call)();
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> calls;
  };

  // The next posted call, or nothing when none comes by `until`.
  std::optional<std::function<void()>> take(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(queue_->mutex);
    if (!queue_->cv.wait_until(lock, until, [this] { return !queue_->calls.empty(); })) {
      return std::nullopt;
    }
    auto call = std::move(queue_->calls.front());
    queue_->calls.pop_front();
    return call;
  }

  static constexpr std::chrono::milliseconds SLICE{5};
  const std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

// Every call the application makes on its window, in order.
class RecordingView : public AppView {
 public:
  std::vector<std::string> statuses;
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<double> progress;
  std::vector<bool> busy_bars;
  std::vector<bool> busy;
  std::vector<bool> synth_picker;
  std::vector<bool> remote_active;
  std::vector<std::string> banners;
  std::string tooltip;  // of the current status
  std::vector<std::string> device_choices, quality_choices, speed_choices;
  std::vector<std::string> voice_entries;
  std::string voice;
  std::string text = "Hello there.";
  std::optional<fs::path> save_path;
  std::vector<bool> tts_shown;
  // The stream tabs' switches as shown: ("kind", on) and ("cmd:provider", on).
  std::vector<std::pair<std::string, bool>> stream_switches;
  int library_changes = 0;
  int output_device_changes = 0;
  int destroyed = 0;
  int queue_shows = 0;
  QueueDisplay queue;  // as last shown

  void set_status(const std::string& t) override {
    statuses.push_back(t);
    tooltip.clear();
  }
  void set_status_tooltip(const std::string& t) override { tooltip = t; }
  void notify(const std::string& title, const std::string& message) override {
    notes.emplace_back(title, message);
  }
  void set_progress(double f) override { progress.push_back(f); }
  void busy_bar(bool on) override { busy_bars.push_back(on); }
  void set_busy(bool b) override { busy.push_back(b); }
  void set_synth_picker_enabled(bool e) override { synth_picker.push_back(e); }
  void reflect_remote_active(bool remote) override { remote_active.push_back(remote); }
  void show_update_banner(const std::string& t) override { banners.push_back(t); }
  void show_device_choice(const std::string& l) override { device_choices.push_back(l); }
  void show_quality_choice(const std::string& l) override { quality_choices.push_back(l); }
  void show_speed_choice(const std::string& l) override { speed_choices.push_back(l); }
  void set_voice_entries(const std::vector<std::string>& e) override { voice_entries = e; }
  void show_voice(const std::string& name) override { voice = name; }
  std::string voice_shown() const override { return voice; }
  std::string text_box() const override { return text; }
  std::optional<fs::path> ask_save_wav_path() override { return save_path; }
  void show_tts_enabled(bool enabled) override { tts_shown.push_back(enabled); }
  void show_reading_enabled(const std::string& kind, bool on) override {
    stream_switches.emplace_back(kind, on);
  }
  void show_chat_cmd_only(const std::string& provider, bool on) override {
    stream_switches.emplace_back("cmd:" + provider, on);
  }
  void library_changed() override { ++library_changes; }
  void show_queue(const QueueDisplay& display) override {
    ++queue_shows;
    queue = display;
  }
  void output_devices_changed() override { ++output_device_changes; }
  void destroy_window() override { ++destroyed; }

  std::string status() const { return statuses.empty() ? "" : statuses.back(); }
  bool said(const std::string& text) const {
    for (const auto& s : statuses) {
      if (s == text) return true;
    }
    return false;
  }
};

// What the scripted engines do, shared by every engine the factory builds.
struct EngineScript {
  std::mutex mutex;
  std::set<std::string> failing_devices;   // load fails on these devices
  std::set<std::string> failing_backends;  // load fails for engines built for these backends
  std::string load_error = "the model would not load";
  std::string load_status = "Fetching the scripted model...";  // reported by every load
  std::string synth_error;  // non-empty: every synthesis fails with it
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();  // holds "block ..." lines
  bool hold_loads = false;                                // every load waits at load_gate
  std::shared_ptr<Gate> load_gate = std::make_shared<Gate>();
  std::vector<std::string> built;  // backend of each engine built, in order
  std::vector<std::string> loads;  // "backend@device" of each load
  std::vector<std::pair<std::string, std::optional<fs::path>>> synths;  // text, reference
  int closes = 0;

  size_t load_count() {
    const std::lock_guard lock(mutex);
    return loads.size();
  }
  std::vector<std::pair<std::string, std::optional<fs::path>>> synth_calls() {
    const std::lock_guard lock(mutex);
    return synths;
  }
};

// "line 0.3" renders 0.3 s; anything else 0.2 s.
inline double seconds_of(const std::string& text) {
  const auto space = text.rfind(' ');
  if (text.starts_with("line ") || text.starts_with("block ")) {
    return std::stod(text.substr(space + 1));
  }
  return 0.2;
}

class ScriptedEngine : public SpeechEngine {
 public:
  ScriptedEngine(std::shared_ptr<EngineScript> script, std::string backend)
      : script_(std::move(script)), backend_(std::move(backend)) {}

  bool loaded() const override { return device_.has_value(); }
  std::optional<std::string> device() const override { return device_; }
  int sample_rate() const override { return 16000; }

  void load(const StatusFn& status, const FractionFn& fraction,
            const std::string& device) override {
    bool fail = false;
    bool hold = false;
    std::string error;
    std::string news;
    {
      const std::lock_guard lock(script_->mutex);
      hold = script_->hold_loads;
      news = script_->load_status;
      script_->loads.push_back(backend_ + "@" + device);
      fail = script_->failing_devices.count(device) || script_->failing_backends.count(backend_);
      error = script_->load_error;
    }
    if (hold) script_->load_gate->pass();
    if (status) status(news);
    if (fraction) fraction(0.5);
    if (fail) throw Error(error);
    device_ = device;
  }

  AudioClip synthesize(const std::string& text, const std::optional<fs::path>& ref, double,
                       int) override {
    std::string error;
    {
      const std::lock_guard lock(script_->mutex);
      script_->synths.emplace_back(text, ref);
      error = script_->synth_error;
    }
    if (!error.empty()) throw Error(error);
    if (text.starts_with("block")) script_->gate->pass();
    return tone(seconds_of(text), 220.0 + 700.0 * seconds_of(text));
  }

  bool has_close() const override { return true; }
  void close() override {
    const std::lock_guard lock(script_->mutex);
    ++script_->closes;
  }

 private:
  std::shared_ptr<EngineScript> script_;
  std::string backend_;
  std::optional<std::string> device_;
};

// A fresh data folder, a stand-in player, a PATH without GPU tools or engine programs, a
// voxcpm_tts that the finder locates, and every variable the application writes restored.
class AppFixture {
 public:
  AppFixture() {
    const fs::path fake_tts = programs_.path() / "voxcpm_tts";
    testing::write_script(fake_tts, "#!/bin/sh\nexit 1\n");
    cpp_bin_.emplace("LIRRA_VOXCPM_CPP_BIN", fake_tts.string());
  }

  // Makes voxcpm-server findable, which offers Fast mode.
  void offer_fast_mode() {
    const fs::path server = programs_.path() / "voxcpm-server";
    testing::write_script(server, "#!/bin/sh\nexit 1\n");
    server_bin_.emplace("LIRRA_VOXCPM_SERVER_BIN", server.string());
  }

  // Puts a stand-in nvidia-smi on the PATH that reports this GPU.
  void install_gpu(const std::string& name) {
    const fs::path smi = bin_.path() / "nvidia-smi";
    testing::write_script(smi, "#!/bin/sh\necho '" + name + "'\n");
  }

  void no_engine_program() { cpp_bin_.reset(); }

  std::unique_ptr<LirraApp> make_app() {
    LirraAppSeams seams;
    seams.post = posts.poster();
    seams.make_engine = [script = script] {
      const std::string backend = env_get_or("LIRRA_TTS_BACKEND", "voxcpm_cpp");
      {
        const std::lock_guard lock(script->mutex);
        script->built.push_back(backend.empty() ? "voxcpm_cpp" : backend);
      }
      return std::make_unique<ScriptedEngine>(script, backend.empty() ? "voxcpm_cpp" : backend);
    };
    seams.hard_exit = [this](int code) { exit_codes.push_back(code); };
    seams.clock = clock;
    seams.start_event_source = start_event_source;
    seams.make_update_manager = update_manager;
    return std::make_unique<LirraApp>(std::move(seams));
  }

  // Builds the application, attaches the view, starts it and waits until the engine is ready.
  std::unique_ptr<LirraApp> start_app() {
    auto app = make_app();
    app->attach_view(&view);
    app->start();
    posts.run_until([this] { return view.status().starts_with("Ready"); });
    return app;
  }

  bool wait_status(const std::string& text, double timeout_s = 10.0) {
    return posts.run_until([&] { return view.said(text); }, timeout_s);
  }

  fs::path data_dir() const { return home_.data_dir(); }

  ScopedDataHome home_;
  StandinPlayer player;
  TempDir programs_;  // engine programs, found only through their override variables
  TempDir bin_;       // the PATH's own folder: GPU tools
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  ScopedEnv backend_{"LIRRA_TTS_BACKEND", std::nullopt};
  ScopedEnv gguf_{"LIRRA_GGUF_FILE", std::nullopt};
  ScopedEnv remote_host_{"LIRRA_REMOTE_HOST", std::nullopt};
  ScopedEnv remote_port_{"LIRRA_REMOTE_PORT", std::nullopt};
  ScopedEnv remote_key_{"LIRRA_REMOTE_KEY", std::nullopt};
  ScopedEnv auto_update_{"LIRRA_AUTO_UPDATE", "0"};
  ScopedEnv cache_{"LIRRA_TTS_CACHE", "0"};
  ScopedEnv no_server_{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  std::optional<ScopedEnv> cpp_bin_;
  std::optional<ScopedEnv> server_bin_;
  PostQueue posts;
  RecordingView view;
  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
  std::vector<int> exit_codes;
  std::function<double()> clock;          // empty: the steady clock
  EventSourceStarter start_event_source;  // empty: the real event source
  UpdateManagerFactory update_manager;    // empty: the real framework (never installed in tests)
};

}  // namespace lirra::testing
