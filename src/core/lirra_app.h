#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/sound_output.h"
#include "audio/wav.h"
#include "base/json.h"
#include "core/app_view.h"
#include "core/event_source.h"
#include "core/window_geometry.h"
#include "lan/discovery.h"
#include "pipeline/overlay_sink.h"
#include "pipeline/speech_item.h"
#include "pipeline/speech_queue.h"
#include "stream/backend_client.h"
#include "stream/chat_cleaning.h"
#include "synthesis/device.h"
#include "updates/updater.h"

namespace lirra {

namespace media {
struct MediaEntry;
}
namespace bits {
struct BitsAlert;
}
namespace stream {
struct ViewerEvent;
struct BackendSession;
struct ModerationAction;
}  // namespace stream
namespace overlay {
class OverlayServer;
}

class SpeechEngine;

// The outside world as the application object sees it; tests replace these.
struct LirraAppSeams {
  PostFn post;  // required: runs a callable on the UI thread
  // Builds the engine; empty means the real factory (make_engine).
  std::function<std::unique_ptr<SpeechEngine>()> make_engine;
  // Ends the process at once; empty means _exit.
  std::function<void(int)> hard_exit;
  // Monotonic seconds for the chat-command cooldowns; empty means the steady clock.
  std::function<double()> clock;
  // Starts a stream service's event source; empty means the real one.
  EventSourceStarter start_event_source;
  // Opens the system's web browser at an address; empty means the real browser.
  std::function<void(const std::string&)> open_url;
  // ---- Updates ----
  // The update framework's manager for a feed; empty means the framework's own.
  UpdateManagerFactory make_update_manager;
  // ---- Audio output ----
  // The output clips play on; empty means the system's (SoundOutput::create).
  std::function<std::shared_ptr<SoundOutput>(SoundOutputHooks)> make_sound_output;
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
  // A view going away stops receiving calls; another attached view is left as it is.
  void detach_view(const AppView* view);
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
  // Where the main window was when it last closed; nullopt on a first run.
  std::optional<WindowGeometry> window_geometry() const;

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
  // Stores the main window's place for the next run (the window calls it as it closes).
  void _remember_window_geometry(const WindowGeometry& geometry);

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
  // A voice chosen for one line: its reference clip (nullopt: the Random voice) and gain.
  struct LineVoice {
    std::optional<std::filesystem::path> ref;
    double gain = 1.0;
  };
  // A viewer-event line with its media alert and notification sound, entered together; all
  // three carry `origin` (so that moderation drops them together). Without `voice` the line
  // takes the voice selected now.
  void _speak_external(const std::string& text, const std::optional<std::string>& ev_kind = {},
                       const std::optional<std::string>& label = {},
                       const std::optional<std::string>& msg = {},
                       const std::optional<LineVoice>& voice = {}, const ItemOrigin& origin = {});
  // The "media" item of a media-alert name; nullopt for an unknown name.
  std::optional<SpeechItem> _media_item(const std::string& name);
  SpeechItem _media_item(const media::MediaEntry& entry);
  bool _fire_media_alert(const std::string& name, std::function<void(bool)> on_done = {},
                         const ItemOrigin& origin = {});
  // The "sound" item of a library sound; nullopt for an unknown name.
  std::optional<SpeechItem> _sound_item(const std::string& name);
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

  // ---- The queue as the streamer steers it (lirra_app_queue.cpp) ----
  // Any thread: the queue and the muted viewers as they stand.
  QueueDisplay queue_display() const;
  // Any thread. Listeners hear every change with the item's id (see QueueListener).
  void add_queue_listener(std::shared_ptr<QueueListener> listener);
  void remove_queue_listener(const std::shared_ptr<QueueListener>& listener);
  // Any thread: queues an item, at the back or before every pending item; its id, 0 when
  // refused (muted or full).
  ItemId _queue_item(SpeechItem item, QueuePosition position = QueuePosition::Back);
  // UI thread: the panel's buttons. Each says on the status line what it did.
  void _queue_remove(ItemId id);
  void _queue_clear();
  void _queue_pause();
  void _queue_resume();
  bool queue_paused() const;
  void _queue_replay(ItemId history_id);
  // Mutes a viewer for this session: their pending items are dropped, theirs playing is stopped.
  void _mute_viewer(const ItemOrigin& viewer);
  void _unmute_viewer(const std::string& service, const std::string& login);
  bool viewer_muted(const std::string& service, const std::string& login) const;
  // Any thread (the event sources): a moderator deleted a message, cleared or banned a viewer.
  void _on_moderation(const stream::ModerationAction& action,
                      const std::string& provider = "twitch");
  // UI thread: hands the queue to the window.
  void _refresh_queue_view();

  // ---- Live events (lirra_app_stream.cpp) ----
  // Routing fields: written on the UI thread (stream tabs, hotkeys), read by the event threads.
  // Each setter stores its setting too; numbers are clamped into their range. `provider` is
  // "twitch" or "youtube"; anything else means Twitch.
  bool reading_enabled(const std::string& kind) const;
  void set_reading_enabled(const std::string& kind, bool on);
  std::string event_template(const std::string& kind) const;
  void set_event_template(const std::string& kind, const std::string& text);
  bool chat_cmd_only(const std::string& provider) const;
  void set_chat_cmd_only(const std::string& provider, bool on);
  long long max_len(const std::string& provider) const;
  void set_max_len(const std::string& provider, long long chars);  // 1..500
  long long cooldown_seconds(const std::string& provider) const;
  void set_cooldown_seconds(const std::string& provider, long long seconds);  // 0..3600
  std::string cooldown_notice_template() const;
  void set_cooldown_notice(const std::string& text);  // empty: the default notice
  long long min_bits() const;
  void set_min_bits(long long bits);  // >= 0
  double min_superchat() const;
  void set_min_superchat(double amount);  // 0..99999999; not a number -> 0
  // The service's chat-cleaning rules; setting them stores every chat_* key of the service.
  stream::ChatRules chat_rules(const std::string& provider) const;
  void set_chat_rules(const std::string& provider, stream::ChatRules rules);
  // Shared by both services: "Give every new viewer their own voice" and the !voice command.
  bool viewer_voice_auto() const;
  void set_viewer_voice_auto(bool on);
  bool viewer_voice_command() const;
  void set_viewer_voice_command(bool on);
  // The session of a service's live event source; nullopt when not connected.
  std::optional<stream::BackendSession> live_session(const std::string& provider) const;
  // Any thread: makes a started source the live one of its service (null: none is live).
  void _set_live_source(const std::string& provider, std::shared_ptr<EventSourceHandle> source,
                        const std::optional<stream::BackendSession>& session);

  // Any thread: both event sources call this, each on its own thread.
  void _on_twitch_event(stream::ViewerEvent evt, const std::string& provider = "twitch");
  // The line to read, or nullopt to skip. Replaces the message with its cleaned form (and a chat
  // command's message with its text). `blocked` (when given) tells whether the blocklist was
  // what skipped it.
  std::optional<std::string> _format_event(stream::ViewerEvent& evt, bool* blocked = nullptr);
  // The viewer's own voice (their entry, else the automatic pick when that is on); nullopt for
  // the voice selected now. A stored voice that is gone is logged once.
  std::optional<LineVoice> _viewer_voice(const stream::ViewerEvent& evt) const;
  // A chat "!voice NAME" when the command is on: stores the viewer's pick, or posts the list of
  // voices to Twitch chat (once per cooldown window) for a name the library lacks. True when the
  // message was the command (it is then never read).
  bool _viewer_voice_command(const stream::ViewerEvent& evt);
  void _play_reward(const stream::ViewerEvent& evt);
  // The settlement of a redemption: called once, false refunds it.
  std::function<void(bool)> _reward_acker(const stream::ViewerEvent& evt);
  void _play_bits_alert(const stream::ViewerEvent& evt);
  bool _alert_playable(const bits::BitsAlert& alert);
  // UI thread: syncs the playable Bits alerts to the backend in the background.
  void _push_bits_alerts();
  // Posts the cooldown notice to the chat of `provider` ("twitch" or "youtube").
  void _notify_cooldown_in_chat(const std::string& provider, double remaining);
  void _notify_voice_choices(const std::string& provider, const std::vector<std::string>& choices);
  // Posts a notice to the chat of `provider` on a thread of its own; nothing without a live
  // session of that service.
  void _post_chat_notice(const std::string& provider, const std::string& notice,
                         const char* thread_name, const std::string& what);

  // ---- Stream connections (lirra_app_stream_connect.cpp; UI thread) ----
  // The Connect button: disconnects a live source, else connects interactively.
  void _stream_connect_button(const std::string& provider);
  // Loads the stored session (pairs in the browser when `interactive` and there is none) and
  // starts the event source on a worker. Does nothing while a source is live or connecting.
  void _stream_connect(const std::string& provider, bool interactive);
  void _stream_disconnect(const std::string& provider);
  // Connects each service whose stored session loads, without ever opening a browser.
  void _auto_connect_streams();
  // Re-connect account: forgets the stored Twitch session and pairs afresh.
  void _twitch_repair();
  // Any thread: the backend says the Twitch token lacks permissions; re-pairs once per run.
  void _on_twitch_needs_repair(const std::vector<std::string>& missing_scopes);
  // What the tab's status label shows for the live source now; nullopt leaves it alone.
  std::optional<std::string> _stream_status_text(const std::string& provider) const;
  bool stream_connecting(const std::string& provider) const;
  // Opens the backend's extension install page in the browser.
  void _open_extension_page();
  // Runs a sample event of `kind` through the real filters ("Test {kind}: ..." status).
  void _twitch_test(const std::string& kind, const std::string& provider);
  // ---- Overlay (UI thread) ----
  overlay::OverlayServer& overlay_server() const;
  // Starts the server when the setting `overlay_enabled` says so; whether it is live.
  bool _start_overlay_at_launch();
  // The "Enable (OBS)" switch. Returns whether the overlay is on afterwards: false when it could
  // not start ("Overlay could not start: ..." is then on the status line).
  bool _toggle_overlay(bool on);
  bool overlay_live() const;
  // One appearance change: cleaned, stored as `overlay_<key>` and pushed to open pages. Returns
  // the cleaned value.
  std::string _apply_overlay_style(const std::string& key, const std::string& value);
  // The `audio_output` choice ("app", "overlay", "both").
  void _on_audio_output(const std::string& choice);
  std::string audio_output() const;

  // ---- Audio output devices (UI thread) ----
  // The devices the sound server lists (empty without one); the view hears of changes through
  // AppView::output_devices_changed.
  std::vector<sound::OutputDevice> output_devices() const;
  // The chosen device's stable id for a role; "" is the system default.
  std::string output_device(OutputRole role) const;
  // What a device id is shown as: its description when it was ever seen, else the id.
  std::string output_device_label(const std::string& id) const;
  // Stores the choice (setting speech_output_device / alerts_output_device) and uses it from the
  // next clip on.
  void _on_output_device(OutputRole role, const std::string& id);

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

  // ---- LAN synthesis (UI thread) ----
  // Hosts that discovery hears now, newest first; none while discovery is off.
  std::vector<lan::ListedHost> discovered_hosts() const;
  // Starts the discovery listener once; a failure leaves discovery off.
  void _start_discovery();
  // "This PC": back to the local engine; nothing when already local.
  void _use_local_synthesis();
  // A LAN host: stored, steered into the engine factory and loaded as the engine.
  void _use_remote_synthesis(const std::string& host, int port, const std::string& code,
                             const std::string& label);
  std::string remote_key() const;  // the code stored for the current host
  // The code kept for host:port, which goes to that host only ("" when none).
  std::string remote_code_for(const std::string& host, int port) const;
  bool host_mode() const;          // the hosting switch
  bool host_require_code() const;  // the code switch
  bool hosting() const;            // a host is serving now
  void _on_host_mode_toggled(bool on);
  void _on_host_require_code_toggled(bool on);
  void _start_host_server();
  void _stop_host_server();
  // The text of the status line under the host switches.
  std::string host_status_text() const;
  void _reflect_host_status();

  // ---- Automation API (lirra_app_automation.cpp; UI thread) ----
  // The Settings switch: starts the server (making the token at its first switch-on) or stops
  // it; whether it serves afterwards. A failure to start is said on the status line.
  bool _toggle_automation(bool on);
  bool automation_live() const;
  // "ws://127.0.0.1:{port}/" while it serves, else "".
  std::string automation_address() const;
  // "" until the first switch-on.
  std::string automation_token() const;
  // A new token: stored, and the one every later hello must say.
  std::string _regenerate_automation_token();
  // Runs one well-formed request of the API; the reply's members ({"ok": ...}).
  Json _automation_request(const Json& request);
  // Any thread: an event for the clients that subscribed to it.
  void _automation_publish(const std::string& event, const std::function<Json()>& fields);

  // ---- Status line and progress (UI thread) ----
  // A routine text: shown at once, or after a notice that holds the line.
  void _set_status(const std::string& text);
  // The tooltip of the routine text just set.
  void _set_status_tooltip(const std::string& text);
  // A notice the user must get to read: it stays on the line at least StatusLine::HOLD.
  void _show_notice(const std::string& text);
  void _notify(const std::string& title, const std::string& message);
  void _set_progress(double fraction);
  void _busy_bar(bool on);
  void _set_busy(bool busy);

  // ---- Global hotkeys (UI thread) ----
  // One row of the hotkey table: settings key, default combo ("" = unbound), row label, action.
  struct HotkeySpec {
    std::string key;
    std::string default_combo;
    std::string label;
    std::function<void(LirraApp&)> action;
  };
  // The thirteen rows, in the order they are shown, bound and checked for duplicates.
  static const std::vector<HotkeySpec>& _hk_specs();
  // Event kinds with a read-aloud hotkey, with their labels, in row order (_READ_LABELS).
  static const std::vector<std::pair<std::string, std::string>>& _read_labels();
  // A row's editable text (_hk_vars): the stored combo, or the default when none is stored.
  std::string hk_text(const std::string& key) const;
  void set_hk_text(const std::string& key, const std::string& text);
  bool global_hotkeys_on() const;
  std::string hk_status() const;
  void _apply_hotkeys();
  // Validates every row, stores what changed and applies; false when a row was refused.
  bool _commit_hotkeys();
  // `capture` runs the recording dialog: a combo, or nullopt when cancelled.
  void _record_hotkey(const std::string& key,
                      const std::function<std::optional<std::string>()>& capture);
  void _clear_hotkey(const std::string& key);
  void _toggle_global_hotkeys(bool on);
  void _hk_rewards_set(bool enabled);
  void _hk_rewards_toggle();
  void _hk_toggle_read(const std::string& kind);
  void _hk_toggle_cmdonly(const std::string& service);
  // Whether a hotkey manager is in place (an inert one counts); read by tests.
  bool hotkeys_running() const;

  // ---- State read by tests and other parts ----
  std::optional<std::string> current_device() const;       // _device
  std::optional<std::filesystem::path> voice_ref() const;  // _voice_ref
  std::string voice_name() const;
  bool gpu_available() const;
  int steps() const;

 private:
  struct State;
  std::shared_ptr<State> state_;

  void _init_overlay();
  void _init_queue();
  void _init_automation();
  void _start_automation_at_launch();
  Json _automation_speak(const Json& request);
  // Item `id` (0: the Speak button's clip) ended: the status line moves on.
  void _on_playing_ended(ItemId id);
  // A managed redemption is settled when the backend has a live Twitch connection for it.
  bool _redemption_settles(const stream::ViewerEvent& evt) const;
  void _init_output();
  void post(std::function<void()> fn) const;
  void post_status(const std::string& text) const;
  // Ends a notice's hold when its time is up, and waits for the next one.
  void _status_hold_ended();
  void _synthesize_async(std::function<bool(const AudioClip&, const std::string& text)> then);
  bool _play(const AudioClip& clip, const std::string& text);
  // The status line says a typed line plays, for `seconds`.
  void _show_typed_line(double seconds);
  void start_load(const std::string& device, bool recreate, bool quarantine);
  bool remote_active() const;
  std::string remote_display_name() const;
  std::optional<LineVoice> _named_voice(const std::string& name) const;
};

}  // namespace lirra
