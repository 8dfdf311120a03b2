#include "core/lirra_app.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/env.h"
#include "base/text.h"
#include "base/threads.h"
#include "core/app_state.h"
#include "store/config.h"
#include "store/settings.h"
#include "synthesis/engine_factory.h"
#include "synthesis/models.h"

namespace lirra {

namespace {

std::string make_remote_label(const std::string& name, const std::string& host, long long port) {
  if (!name.empty()) return name;
  if (host.empty()) return "";
  return host + ":" + std::to_string(port);
}

}  // namespace

LirraApp::LirraApp(LirraAppSeams seams) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.seams = std::move(seams);
  if (!s.seams.hard_exit) s.seams.hard_exit = [](int code) { ::_exit(code); };
  s.factory = s.seams.make_engine ? s.seams.make_engine : [] { return make_engine(); };

  // Where synthesis runs.
  s.synth_location = config::synth_location();
  s.remote_host = config::remote_host();
  s.remote_port = config::remote_port();
  s.remote_key = config::remote_code_for(s.remote_host, s.remote_port);
  s.remote_label = make_remote_label(config::remote_name(), s.remote_host, s.remote_port);

  // Steer the factory through the environment; a backend the user set there wins.
  s.speed_available = voxcpm_server_available();
  s.local_synth_available = lirra::local_synth_available();  // the factory's, not the getter
  const bool stored_fast = config::tts_backend() == std::optional<std::string>("server");
  const bool backend_preset = env_is_set_nonempty(config::ENV_TTS_BACKEND);
  if (s.synth_location == "remote" && !s.remote_host.empty() && !backend_preset) {
    _apply_remote_env();
  } else if (stored_fast && s.speed_available && !backend_preset) {
    env_set(config::ENV_TTS_BACKEND, "voxcpm_server");
  }

  // The engine is built, not loaded.
  s.synth = std::make_shared<SynthCore>(s.factory());
  s.backend = stored_fast && s.speed_available ? "server" : "standard";

  s.host_mode = config::host_mode();
  s.host_require_code = config::host_require_code();
  s.host_server_key = config::host_server_key();
  s.updater = std::make_shared<Updater>(std::nullopt, s.seams.make_update_manager);

  // The speech worker starts before anything can be enqueued.
  _init_output();
  SpeechQueueDeps deps;
  deps.render = [this](const SpeechItem& item) {
    return item.parts.size() > 1 ? _render_parts(item.parts, item.ref)
                                 : _render(item.text, item.ref);
  };
  deps.post_status = [this](const std::string& text) { post_status(text); };
  deps.play_async = [sound = s.sound](std::span<const float> samples, int rate, double gain,
                                      OutputRole role) {
    return sound->play(samples, rate, gain, role);
  };
  deps.stop = [sound = s.sound] { sound->stop(); };
  deps.overlay = s.overlay;
  s.speech = std::make_unique<SpeechQueue>(std::move(deps));
  s.speech->set_enabled(config::tts_enabled());
  _init_queue();

  s.speech->set_overlay_on(config::overlay_enabled());
  _init_overlay();
  _init_automation();
  s.speech->set_audio_output(audio_output_from(config::audio_output()));
  s.synth->set_cfg(2.0);
  s.synth->set_steps(10);
  s.speech->set_volume(config::tts_volume());
  s.stored_device = config::device();
  s.device = s.stored_device;
  s.quant = config::gguf_quant();

  // The engine reads the model file name only when it loads, after this.
  if (!env_is_set_nonempty(config::ENV_GGUF_FILE)) {
    env_set(config::ENV_GGUF_FILE, models::gguf_file_for_quant(s.quant));
  }

  s.global_hotkeys_on = config::global_hotkeys();
  s.stream = load_stream_state(s.seams.clock);
}

LirraApp::~LirraApp() {
  // The worker calls back into this object: stop it while everything still exists.
  state_->speech.reset();
}

void LirraApp::detach_view(const AppView* view) {
  if (state_->view == view) state_->view = nullptr;
}

void LirraApp::attach_view(AppView* view) {
  state_->view = view;
  if (!view) return;
  _refresh_voices();
  view->show_tts_enabled(tts_enabled());
  _set_status("Preparing...");
  _set_busy(true);
}

void LirraApp::start() {
  state_->sound->connect_in_background();
  _probe_then_load();
  _apply_hotkeys();
  _start_automation_at_launch();
  if (auto_update_enabled()) {
    const GuardedPoster poster(state_->seams.post, state_);
    state_->updater->check_in_background([this, poster](const std::string& version) {
      poster([this, version] { _show_update_banner(version); });
    });
  }
}

// ---- Getters ----

std::string LirraApp::title() const {
  return std::string("Lirra ") + VERSION;
}
double LirraApp::volume() const {
  return state_->speech->volume();
}
std::optional<std::string> LirraApp::stored_device() const {
  return state_->stored_device;
}
std::string LirraApp::quant() const {
  return state_->quant;
}
std::string LirraApp::backend() const {
  return state_->backend;
}
bool LirraApp::speed_available() const {
  return state_->speed_available;
}
bool LirraApp::local_synth_available() const {
  return state_->local_synth_available;
}
bool LirraApp::tts_enabled() const {
  return state_->speech->enabled();
}
std::string LirraApp::synth_location() const {
  return state_->synth_location;
}
std::string LirraApp::remote_label() const {
  return state_->remote_label;
}
bool LirraApp::auto_update_on() const {
  return auto_update_enabled();
}
std::string LirraApp::update_feed() const {
  return state_->updater->url();
}
std::optional<std::string> LirraApp::current_device() const {
  return state_->device;
}
bool LirraApp::gpu_available() const {
  return state_->gpu_available;
}
int LirraApp::steps() const {
  return state_->synth->steps();
}

// ---- Posting, status line and progress ----

void LirraApp::post(std::function<void()> fn) const {
  GuardedPoster(state_->seams.post, state_)(std::move(fn));
}

void LirraApp::post_status(const std::string& text) const {
  post([this, text] { const_cast<LirraApp*>(this)->_set_status(text); });
}

namespace {

void apply_status(AppView* view, const StatusLine::Change& change) {
  if (!view) return;
  if (change.text) view->set_status(*change.text);
  if (change.tooltip) view->set_status_tooltip(*change.tooltip);
}

}  // namespace

void LirraApp::_set_status(const std::string& text) {
  // The same text again changes nothing on the line: a burst of drops costs the window nothing.
  if (text == state_->now_status.shown()) return;
  // "Ready…" and "Done." wait while something plays.
  if (!state_->now_status.accept(text)) return;
  apply_status(state_->view, state_->status_line.routine(text, StatusLine::Clock::now()));
}

void LirraApp::_set_status_tooltip(const std::string& text) {
  apply_status(state_->view, state_->status_line.routine_tooltip(text, StatusLine::Clock::now()));
}

void LirraApp::_show_notice(const std::string& text) {
  apply_status(state_->view, state_->status_line.notice(text, StatusLine::Clock::now()));
  _status_hold_ended();
}

void LirraApp::_status_hold_ended() {
  State& s = *state_;
  apply_status(s.view, s.status_line.expire(StatusLine::Clock::now()));
  const auto until = s.status_line.held_until();
  if (!until || s.hold_timer_for == until) return;
  s.hold_timer_for = until;
  const GuardedPoster poster(s.seams.post, state_);
  start_daemon("lirra-status-hold", [this, poster, until = *until] {
    std::this_thread::sleep_until(until);
    poster([this] { _status_hold_ended(); });
  });
}

void LirraApp::_notify(const std::string& title, const std::string& message) {
  if (!state_->view) return;
  try {
    state_->view->notify(title, message);
  } catch (...) {
  }
}

void LirraApp::_set_progress(double fraction) {
  if (state_->view) state_->view->set_progress(std::clamp(fraction, 0.0, 1.0));
}

void LirraApp::_busy_bar(bool on) {
  if (state_->view) state_->view->busy_bar(on);
}

void LirraApp::_set_busy(bool busy) {
  if (state_->view) state_->view->set_busy(busy);
}

// ---- Master switch and volume ----

std::string LirraApp::_on_volume(double value) {
  state_->speech->set_volume(std::clamp(value / 100.0, 0.0, 1.0));
  return std::to_string(std::lround(state_->speech->volume() * 100.0)) + "%";
}

void LirraApp::_persist_volume() {
  settings::set("tts_volume", state_->speech->volume());
}

void LirraApp::_toggle_tts() {
  _set_tts_enabled(!tts_enabled());
}

void LirraApp::_set_tts_enabled(bool enabled) {
  state_->speech->set_enabled(enabled);
  settings::set("tts_enabled", enabled);
  if (state_->view) state_->view->show_tts_enabled(enabled);
  _automation_publish("muted", [enabled] { return Json{{"muted", !enabled}}; });
  if (enabled) {
    _set_status("TTS on.");
    return;
  }
  // The backlog is not dropped here: the worker drains it, reporting failure for each item.
  _skip_current(true);
  _set_status("TTS muted -- automatic speech is off.");
}

// ---- Updates ----

void LirraApp::_on_update_ready(const std::string& version) {
  post([this, version] { _show_update_banner(version); });
}

void LirraApp::_show_update_banner(const std::string& version) {
  if (state_->view) {
    state_->view->show_update_banner("Update " + version + " ready - click to restart & apply");
  }
}

std::optional<std::string> LirraApp::check_and_download_update() {
  return state_->updater->check_and_download();
}

void LirraApp::_on_apply_update() {
  if (state_->updater->apply_and_restart() && state_->view) state_->view->destroy_window();
}

// ---- Closing ----

void LirraApp::_on_close() {
  State& s = *state_;
  const auto stop_quietly = [](auto& service) {
    try {
      if (service) service->stop();
    } catch (...) {
    }
  };
  stop_quietly(s.hotkeys);
  stop_quietly(s.synth_server);
  stop_quietly(s.beacon);
  stop_quietly(s.discovery);
  stop_quietly(s.automation);
  // A load in progress holds the engine; closing must not wait for it (the hard exit ends it).
  SynthCore& synth = *state_->synth;
  if (synth.mutex().try_lock()) {
    try {
      if (synth.engine_locked().has_close()) synth.engine_locked().close();
    } catch (...) {
    }
    synth.mutex().unlock();
  }
  try {
    if (state_->view) state_->view->destroy_window();
  } catch (...) {
  }
  state_->seams.hard_exit(0);
}

}  // namespace lirra
