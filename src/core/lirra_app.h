#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "core/app_view.h"
#include "pipeline/overlay_sink.h"
#include "pipeline/speech_item.h"
#include "pipeline/speech_queue.h"
#include "synthesis/device.h"
#include "updates/updater.h"

namespace lirra {

namespace media {
struct MediaEntry;
}

class SpeechEngine;

// The outside world as the application object sees it; tests replace these.
struct LirraAppSeams {
  PostFn post;  // required: runs a callable on the UI thread
  // Builds the engine; empty means the real factory (make_engine).
  std::function<std::unique_ptr<SpeechEngine>()> make_engine;
  // Ends the process at once; empty means _exit.
  std::function<void(int)> hard_exit;
  // ---- Updates ----
  // The update framework's manager for a feed; empty means the framework's own.
  UpdateManagerFactory make_update_manager;
};

// Owns every long-lived object (engine behind the cache, speech queue and worker, and later the
// overlay server, event sources, LAN host, discovery, hotkeys, updater) and holds the operations
// that act on them. Holds no widget: it talks to the window through AppView.
//
// Lifecycle: construct (reads settings, steers the engine factory, builds the engine, starts the
// speech worker) -> the window builds its widgets reading the getters below -> attach_view()
// (fills the voice picker, busy state, "Preparing...") -> start() (device probe and first engine
// load, update check, ...).
//
// Threads: every method is called on the UI thread unless it says "any thread". Background
// threads reach the window only through LirraAppSeams::post, and a posted call is dropped when
// this object is gone by the time it runs.
class LirraApp {
 public:
  static constexpr const char* VERSION = "0.15.0";
  static constexpr const char* RANDOM_VOICE = "Random";
  static constexpr const char* TEST_MESSAGE = "This is a test message.";

  explicit LirraApp(LirraAppSeams seams);
  ~LirraApp();
  LirraApp(const LirraApp&) = delete;
  LirraApp& operator=(const LirraApp&) = delete;

  void attach_view(AppView* view);
  void start();

  // ---- Read by the window while it builds (UI thread) ----
  std::string title() const;                         // "Lirra 0.15.0"
  double volume() const;                             // 0..1
  std::optional<std::string> stored_device() const;  // setting `device` as read at start
  std::string quant() const;                         // "q8_0" / "q4_k"
  std::string backend() const;                       // "standard" / "server"
  bool speed_available() const;                      // voxcpm-server is found: offer the Speed menu
  bool local_synth_available() const;                // voxcpm_tts is found: offer the host switches
  bool tts_enabled() const;
  std::string synth_location() const;  // "local" / "remote"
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
  // UI thread.
  void _show_update_banner(const std::string& version);
  // Blocking (call from a worker): the manual "Check for updates"; the staged version or nullopt.
  std::optional<std::string> check_and_download_update();

  // ---- Speech queue (any thread unless noted) ----
  // Puts one item on the queue without waiting; false when muted or full.
  bool _enqueue_speech(SpeechItem item);
  // True when the decorations and the line after them all fit.
  static bool _queue_has_room(size_t qsize, size_t maxsize, size_t decorations);
  // A viewer-event line with its media alert and notification sound, entered together.
  void _speak_external(const std::string& text, const std::optional<std::string>& ev_kind = {},
                       const std::optional<std::string>& label = {},
                       const std::optional<std::string>& msg = {});
  // The "media" item of a media-alert name; nullopt for an unknown name.
  std::optional<SpeechItem> _media_item(const std::string& name);
  SpeechItem _media_item(const media::MediaEntry& entry);
  bool _fire_media_alert(const std::string& name, std::function<void(bool)> on_done = {});
  // Whether an action id can be played now (its voice, sound or media exists).
  bool _action_playable(const std::string& action);
  // The synthesis core: renders and normalizes; never touches the window.
  AudioClip _render(const std::string& text, const VoiceRef& ref = VoiceRef::current());
  AudioClip _render_parts(const std::vector<std::string>& parts,
                          const VoiceRef& ref = VoiceRef::current());
  // The current-voice marker becomes the selected voice; anything else is returned as it is.
  VoiceRef _effective_ref(const VoiceRef& ref) const;
  // Gain of a voice by name: 1.0 for "", "Random" and presets, else the clone's stored gain.
  double _voice_gain(const std::string& name) const;
  double _selected_voice_gain() const;
  AudioTargets _audio_targets() const;
  bool _wait_for_clip(double duration);
  size_t speech_queue_size() const;
  // The caption overlay; nothing until one is attached.
  void set_overlay_sink(std::shared_ptr<OverlaySink> sink);
  void set_overlay_on(bool on);
  void set_audio_output(const std::string& output);

  // ---- Engine loading (UI thread) ----
  void _probe_then_load();
  void _on_devices_detected(const DeviceInfo& info);
  void _load_engine(const std::string& device, bool recreate = false);
  void _on_engine_ready(const std::optional<std::string>& device);
  void _on_load_failed(const std::string& error, const std::string& device);
  // Logs why a load falls back and keeps it for the next Ready status's tooltip.
  void _note_fallback(const std::string& reason);
  // Moves server_voices/<audiovae tag> aside to .bad, .bad1, ... Never throws. Any thread.
  static void _quarantine_server_voices();
  void _apply_remote_env();
  void _clear_remote_env();

  // ---- Status line and progress (UI thread) ----
  void _set_status(const std::string& text);
  void _notify(const std::string& title, const std::string& message);
  void _set_progress(double fraction);
  void _busy_bar(bool on);
  void _set_busy(bool busy);

  // ---- State read by tests and other parts ----
  std::optional<std::string> current_device() const;       // _device
  std::optional<std::filesystem::path> voice_ref() const;  // _voice_ref
  std::string voice_name() const;
  bool gpu_available() const;
  int steps() const;

 private:
  struct State;
  std::shared_ptr<State> state_;

  void post(std::function<void()> fn) const;
  void post_status(const std::string& text) const;
  void _synthesize_async(std::function<bool(const AudioClip&, const std::string& text)> then);
  bool _play(const AudioClip& clip, const std::string& text);
  void start_load(const std::string& device, bool recreate, bool quarantine);
  bool remote_active() const;
  std::string remote_display_name() const;
};

}  // namespace lirra
