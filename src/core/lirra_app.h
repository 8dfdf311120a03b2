#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_view.h"

namespace lirra {

class SpeechEngine;

// The outside world as the application object sees it; tests replace these.
struct LirraAppSeams {
  PostFn post;  // required: runs a callable on the UI thread
  // Builds the engine; empty means the real factory (make_engine).
  std::function<std::unique_ptr<SpeechEngine>()> make_engine;
  // Ends the process at once; empty means _exit.
  std::function<void(int)> hard_exit;
};

// Owns every long-lived object (engine behind the cache, speech queue and worker, and later the
// overlay server, event sources, LAN host, discovery, hotkeys, updater) and holds the operations
// that act on them. Holds no widget: it talks to the window through AppView.
//
// Lifecycle: construct (reads settings, steers the engine factory, builds the engine, starts the
// speech worker) -> the window builds its widgets reading the getters below -> attach_view()
// (fills the voice picker, busy state, "Preparing...") -> start() (device probe and first engine
// load, update check, ...).
class LirraApp {
 public:
  static constexpr const char* VERSION = "0.15.0";

  explicit LirraApp(LirraAppSeams seams);
  ~LirraApp();
  LirraApp(const LirraApp&) = delete;
  LirraApp& operator=(const LirraApp&) = delete;

  void attach_view(AppView* view);
  void start();

  // ---- Read by the window while it builds (UI thread) ----
  std::string title() const;                    // "Lirra 0.15.0"
  double volume() const;                        // 0..1
  std::optional<std::string> stored_device() const;  // setting `device` as read at start
  std::string quant() const;                    // "q8_0" / "q4_k"
  std::string backend() const;                  // "standard" / "server"
  bool speed_available() const;                 // voxcpm-server is found: offer the Speed menu
  bool local_synth_available() const;           // voxcpm_tts is found: offer the host switches
  bool tts_enabled() const;
  std::string synth_location() const;           // "local" / "remote"
  std::string remote_label() const;
  bool auto_update_on() const;
  std::string update_feed() const;

  // ---- Window handlers (UI thread) ----
  void _on_speak();
  void _on_save();
  void _skip_current(bool quiet = false);
  // The Volume slider, 0..100; returns the label to show ("{n}%").
  std::string _on_volume(double value);
  void _persist_volume();
  void _toggle_tts();
  void _set_tts_enabled(bool enabled);
  void _on_voice_changed(const std::string& choice);
  void _refresh_voices(const std::optional<std::string>& select = std::nullopt);
  void _on_device_changed(const std::string& choice);
  void _on_quality_changed(const std::string& choice);
  void _on_speed_changed(const std::string& choice);
  // Plays an action id ("voice:NAME", "sound:NAME", "media:NAME") locally.
  void _test_reward_action(const std::string& action);
  // The Library tab changed the set of assets.
  void _on_library_change();
  void _on_apply_update();
  void _on_close();

  // Any thread: an update has been staged.
  void _on_update_ready(const std::string& version);
  // Blocking (call from a worker): the manual "Check for updates"; the staged version or nullopt.
  std::optional<std::string> check_and_download_update();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lirra
