#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/muted_viewers.h"
#include "pipeline/queue_model.h"

namespace lirra {

// Runs a callable on the UI thread as soon as possible. In the application it queues onto the Qt
// event loop; in tests it is a queue the test drains.
using PostFn = std::function<void(std::function<void()>)>;

// The queue as the window shows it: pending, playing, history, pause, and the muted viewers.
struct QueueDisplay {
  QueueSnapshot queue;
  std::vector<MutedViewer> muted;
};

// What the application object asks of its window. Every call happens on the UI thread. The main
// window implements it; tests implement it with a recorder.
class AppView {
 public:
  virtual ~AppView() = default;

  // Status line, dialogs, progress bar, busy state.
  virtual void set_status(const std::string& text) = 0;
  // The tooltip of the status just set (a status line clears it): why the engine ended up where
  // it runs.
  virtual void set_status_tooltip(const std::string& /*text*/) {}
  virtual void notify(const std::string& title, const std::string& message) = 0;
  // Switches the bar to determinate at the first value; fraction clamped to 0..1.
  virtual void set_progress(double fraction) = 0;
  // On: show the bar animating (indeterminate). Off: stop and hide it.
  virtual void busy_bar(bool on) = 0;
  // Disables/enables Speak, Save WAV, Device, Quality, Speed (when present), the voice picker
  // and "Synthesize on".
  virtual void set_busy(bool busy) = 0;
  // After a failed remote load only the "Synthesize on" picker stays usable.
  virtual void set_synth_picker_enabled(bool enabled) = 0;
  virtual void show_update_banner(const std::string& text) = 0;
  // Synthesis runs on a LAN host (true): grey out the local engine controls (Device, Quality,
  // Speed); false re-enables them. Called after every load and after a failed remote load.
  virtual void reflect_remote_active(bool /*remote*/) {}
  // LAN hosting: the status line under the host switches, and the hosting switch (shown without
  // firing its handler).
  virtual void show_host_status(const std::string& /*text*/) {}
  virtual void show_host_mode(bool /*on*/) {}

  // Engine controls: show a value without firing the control's handler.
  virtual void show_device_choice(const std::string& label) = 0;   // "CPU" / "GPU"
  virtual void show_quality_choice(const std::string& label) = 0;  // "High" / "Light"
  virtual void show_speed_choice(const std::string& label) = 0;    // "Standard" / "Fast"

  // Voice picker.
  virtual void set_voice_entries(const std::vector<std::string>& entries) = 0;
  virtual void show_voice(const std::string& name) = 0;
  virtual std::string voice_shown() const = 0;

  // The Speak tab's text box, untrimmed.
  virtual std::string text_box() const = 0;
  // The "Save speech as WAV" dialog; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> ask_save_wav_path() = 0;

  // The TTS toggle button: "TTS: On" with its default fill, or "TTS: Muted" in DANGER_DIM.
  virtual void show_tts_enabled(bool enabled) = 0;

  // The library changed: refresh the window's library-dependent widgets (the voice picker is
  // refreshed by the application object itself).
  virtual void library_changed() = 0;

  // The hotkey rows' texts or the hotkey status changed: show them again.
  virtual void hotkeys_changed() {}
  // The output devices or the system default changed: the Settings rows read them again.
  virtual void output_devices_changed() {}

  // Destroys the window (ends the event loop).
  virtual void destroy_window() = 0;

  // The speech queue changed (coalesced: at most one call per turn of the UI loop).
  virtual void show_queue(const QueueDisplay& /*display*/) {}

  // ---- Stream tabs ("twitch" or "youtube") ----
  // The Connect button: its text ("Connect" / "Disconnect") and whether it can be pressed.
  virtual void show_stream_button(const std::string& /*provider*/, const std::string& /*text*/,
                                  bool /*enabled*/) {}
  // The tab's connection status label.
  virtual void show_stream_status(const std::string& /*provider*/, const std::string& /*text*/) {}
  // A routing switch changed elsewhere (a hotkey): both tabs show the new state.
  virtual void show_reading_enabled(const std::string& /*kind*/, bool /*on*/) {}
  virtual void show_chat_cmd_only(const std::string& /*provider*/, bool /*on*/) {}
};

}  // namespace lirra
