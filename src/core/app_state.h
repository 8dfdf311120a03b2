#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "automation/automation_server.h"
#include "core/lirra_app.h"
#include "core/muted_viewers.h"
#include "core/queue_bridge.h"
#include "core/queue_status.h"
#include "core/status_line.h"
#include "core/stream_state.h"
#include "hotkeys/hotkey_manager.h"
#include "lan/discovery.h"
#include "lan/synth_server.h"
#include "pipeline/speech_queue.h"
#include "pipeline/synth_core.h"
#include "updates/updater.h"

// The private state of LirraApp, shared by its implementation files.
namespace lirra {

using EngineFactory = std::function<std::unique_ptr<SpeechEngine>()>;

// Posts onto the UI thread and drops the call when the application object is gone by then.
// Safe to copy into background threads that may outlive the application object.
class GuardedPoster {
 public:
  GuardedPoster(PostFn post, std::weak_ptr<void> guard)
      : post_(std::move(post)), guard_(std::move(guard)) {}
  void operator()(std::function<void()> fn) const {
    post_([guard = guard_, fn = std::move(fn)] {
      // The application object dies on the UI thread, so it cannot go away during fn.
      if (guard.lock()) fn();
    });
  }

 private:
  PostFn post_;
  std::weak_ptr<void> guard_;
};

// A long-lived service that the window stops when it closes (LAN host, advert
// beacon, discovery listener, event sources). Each plugs in when it exists.
class AppService {
 public:
  virtual ~AppService() = default;
  virtual void stop() = 0;
};

struct LirraApp::State {
  LirraAppSeams seams;
  EngineFactory factory;
  AppView* view = nullptr;

  // Where synthesis runs.
  std::string synth_location;
  std::string remote_host;
  long long remote_port = 8765;
  std::string remote_key;
  std::string remote_label;
  std::string backend;  // the Speed choice: "standard" or "server"
  bool speed_available = false;
  bool local_synth_available = false;

  // LAN hosting and discovery.
  std::shared_ptr<lan::SynthServer> synth_server;  // _synth_server
  std::shared_ptr<lan::Beacon> beacon;             // _beacon
  std::shared_ptr<lan::Listener> discovery;        // _discovery
  bool host_starting = false;  // a "lirra-synth-host" thread is loading or binding
  bool host_mode = false;
  bool host_require_code = false;
  std::string host_server_key;
  bool host_autostart_done = false;

  // ---- Live stream: routing fields and connections (not stopped on close: they end with the
  // process) ----
  std::unique_ptr<StreamState> stream;

  // Global hotkeys.
  std::unique_ptr<hotkeys::HotkeyManager> hotkeys;  // _hotkeys
  bool hk_busy = false;
  std::map<std::string, std::string> hk_vars;  // settings key -> the row's text
  std::string hk_status;

  std::shared_ptr<Updater> updater;

  // The voice picker, read by producers on any thread.
  mutable std::mutex voice_mutex;
  std::string voice_name;
  std::optional<std::filesystem::path> voice_ref;  // nullopt: the Random voice

  // Where clips play; the worker and the Speak button share it (one clip at a time).
  std::shared_ptr<SoundOutput> sound;

  // The main status line; a timer thread is waiting for the hold that ends at hold_timer_for.
  StatusLine status_line;
  std::optional<StatusLine::Clock::time_point> hold_timer_for;

  // _synth_lock and _engine, shared with the load and Speak threads.
  std::shared_ptr<SynthCore> synth;
  std::optional<std::string> engine_device;  // the device of the last successful load
  // ---- Engine fallbacks ----
  // Why the loads since the last "Ready" did not run where they were asked, one line each; shown
  // in the tooltip of the next "Ready" status.
  std::string fallback_reasons;

  std::optional<std::string> stored_device;  // setting `device` as read at start
  std::optional<std::string> device;         // _device
  bool gpu_available = false;
  std::optional<std::string> gpu_device;
  std::optional<std::string> gpu_name;
  std::string quant;

  bool global_hotkeys_on = false;
  std::shared_ptr<OverlaySink> overlay = std::make_shared<OverlaySink>();
  // ---- Overlay ----
  std::shared_ptr<overlay::OverlayServer> overlay_server;  // made at start, started on demand

  // ---- The queue as the streamer sees it ----
  std::shared_ptr<QueueBridge> queue_bridge;
  MutedViewers muted;                       // session only, never stored
  queue_text::NowPlayingStatus now_status;  // UI thread
  unsigned typed_clip = 0;                  // UI thread: counts the Speak button's clips

  // ---- Automation API ----
  std::shared_ptr<automation::AutomationServer> automation;  // made at start, started on demand
  std::shared_ptr<QueueListener> automation_events;

  // Declared last: destroyed first, so the worker stops while everything above still exists.
  std::unique_ptr<SpeechQueue> speech;
};

// Throws lirra::Error when a reference clip has vanished since the voice was chosen.
void check_reference(const std::optional<std::filesystem::path>& ref);

// Renders with a resolved reference; a reference clip that has vanished is reported as such
// instead of being handed to the engine.
AudioClip render_checked(SynthCore& synth, const std::string& text,
                         const std::optional<std::filesystem::path>& ref);

// The reference clip of a voice name: a present preset first, then a clone.
std::optional<std::filesystem::path> ref_of_voice(const std::string& name);

}  // namespace lirra
