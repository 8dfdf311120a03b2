// Engine loading: the device probe, the load thread, the fallback ladder and the Device,
// Quality and Speed controls.

#include "base/env.h"
#include "base/text.h"
#include "base/threads.h"
#include "core/app_state.h"
#include "core/lirra_app.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/settings.h"
#include "synthesis/device.h"
#include "synthesis/engine_factory.h"
#include "synthesis/models.h"
#include "synthesis/vox_server_engine.h"

namespace lirra {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_INSTALLED =
    "TTS engine not installed. Put the VoxCPM.cpp programs (voxcpm_tts) into the bin folder "
    "next to Lirra, or point LIRRA_VOXCPM_CPP_BIN at voxcpm_tts, then reopen Lirra.";

}  // namespace

bool LirraApp::remote_active() const {
  return backend_name() == "remote";
}

std::string LirraApp::remote_display_name() const {
  return state_->remote_label.empty() ? state_->remote_host : state_->remote_label;
}

// ---- Start-up ----

void LirraApp::_probe_then_load() {
  if (!available()) {
    _set_status(NOT_INSTALLED);
    _busy_bar(false);
    _set_busy(true);
    return;
  }
  _set_busy(true);
  _set_status("Detecting devices...");
  _busy_bar(true);
  const GuardedPoster poster(state_->seams.post, state_);
  start_daemon("lirra-device-probe", [this, poster] {
    const DeviceInfo info = detect_devices();
    poster([this, info] { _on_devices_detected(info); });
  });
}

void LirraApp::_on_devices_detected(const DeviceInfo& info) {
  State& s = *state_;
  const std::optional<std::string> saved = s.device;
  if (info.cuda) {
    s.gpu_available = true;
    s.gpu_device = "cuda";
    s.gpu_name = info.cuda_name.value_or("CUDA GPU");
  } else if (info.mps) {
    s.gpu_available = true;
    s.gpu_device = "mps";
    s.gpu_name = "Apple GPU";
  } else {
    s.gpu_available = false;
    s.gpu_device.reset();
    s.gpu_name.reset();
  }
  const std::string device = resolve_device(saved, info);
  log_event("device", device_log_message(saved, info, device));
  s.device = device;
  if (const auto keep = persist_device_choice(saved, device)) settings::set("device", *keep);
  if (is_gpu(device)) {
    s.gpu_available = true;
    s.gpu_device = device;
    if (!s.gpu_name) s.gpu_name = "GPU";
  }
  if (s.view) s.view->show_device_choice(is_gpu(device) ? "GPU" : "CPU");
  // Stored LAN hosting starts here, once, when the host controls exist.
  if (s.host_mode && s.local_synth_available && !s.host_autostart_done) {
    s.host_autostart_done = true;
    _on_host_mode_toggled(true);
  }
  _load_engine(device);
}

// ---- Loading ----

void LirraApp::_load_engine(const std::string& device, bool recreate) {
  _set_busy(true);
  _busy_bar(true);
  if (remote_active()) {
    _set_status("Connecting to " + remote_display_name() + "...");
  } else {
    _set_status("Loading model on " + to_upper_ascii(device) + " (first run downloads it)...");
  }
  start_load(device, recreate, false);
}

// Everything that touches the engine happens on the load thread under the synthesis lock, so a
// switch never overlaps a render and the UI thread never waits for one.
void LirraApp::start_load(const std::string& device, bool recreate, bool quarantine) {
  const GuardedPoster poster(state_->seams.post, state_);
  start_daemon("lirra-engine-load", [this, poster, device, recreate, quarantine,
                                     synth = state_->synth, factory = state_->factory] {
    const StatusFn status = [this, poster](const std::string& text) {
      // Fast mode's verdicts come while lines are spoken: held, or "Done." hides them at once.
      const bool notice = text == FAST_MODE_GAVE_UP || text == FAST_MODE_RECOVERED;
      poster([this, text, notice] { notice ? _show_notice(text) : _set_status(text); });
    };
    const FractionFn fraction = [this, poster](double x) {
      poster([this, x] { _set_progress(x); });
    };
    std::optional<std::string> error;
    std::optional<std::string> loaded_device;
    {
      const std::lock_guard lock(synth->mutex());
      try {
        if (recreate) {
          try {
            synth->engine_locked().close();
          } catch (...) {
          }
          if (quarantine) _quarantine_server_voices();
          synth->replace_locked(factory());
        }
        synth->engine_locked().load(status, fraction, device);
        loaded_device = synth->engine_locked().device();
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "unknown failure";
      }
    }
    if (error) {
      poster([this, message = *error, device] { _on_load_failed(message, device); });
    } else {
      poster([this, loaded_device] { _on_engine_ready(loaded_device); });
    }
  });
}

void LirraApp::_on_engine_ready(const std::optional<std::string>& device) {
  State& s = *state_;
  _busy_bar(false);
  _set_busy(false);
  s.engine_device = device;
  s.synth->set_steps(timesteps_for_device(device));
  const bool remote = remote_active();
  if (remote) {
    _set_status("Ready -- synthesizing on " + remote_display_name() + ".");
  } else {
    _set_status("Ready on " + to_upper_ascii(device.value_or("cpu")) +
                ". Type text and press Speak.");
  }
  // The fallback statuses flash by within milliseconds: the reasons stay on the Ready status.
  if (!s.fallback_reasons.empty()) _set_status_tooltip(s.fallback_reasons);
  s.fallback_reasons.clear();
  if (s.view) s.view->reflect_remote_active(remote);
}

void LirraApp::_on_load_failed(const std::string& error, const std::string& device) {
  State& s = *state_;
  _busy_bar(false);
  if (remote_active()) {
    // No local fallback: this machine may have no model at all.
    if (s.view) {
      s.view->set_synth_picker_enabled(true);
      s.view->reflect_remote_active(true);
    }
    _set_status(
        "Remote synthesis unavailable \u2014 switch to \u201cThis PC\u201d, or fix the other "
        "machine (details shown).");
    _notify("Remote synthesis unavailable",
            error +
                "\n\nOr switch the \u201cSynthesize on\u201d picker to \u201cThis PC\u201d to "
                "synthesize on this machine instead.");
    return;
  }
  if (s.backend == "server") {
    // The setting keeps "server": the next start tries Fast mode again.
    s.backend = "standard";
    env_set(config::ENV_TTS_BACKEND, "voxcpm_cpp");
    if (s.view) s.view->show_speed_choice("Standard");
    _set_status("Fast mode couldn't start (" + error + "); using Standard this session.");
    _note_fallback("Fast mode couldn't start: " + error);
    // Close, set the voices aside and rebuild on the load thread, under the lock: a line may
    // still be rendering on the old engine.
    const std::string next = s.device.value_or("cpu");
    _set_busy(true);
    _busy_bar(true);
    start_load(next, true, true);
    return;
  }
  if (is_gpu(device)) {
    // The setting keeps the GPU: the next start tries it again.
    s.gpu_available = false;
    if (s.view) s.view->show_device_choice("CPU");
    s.device = "cpu";
    _set_status("GPU load failed (" + error + "); falling back to CPU...");
    _note_fallback("GPU load failed: " + error);
    _load_engine("cpu");
    return;
  }
  if (host_is_macos()) {
    _set_status(
        "Voice synthesis isn't available on macOS yet -- the soundboard and Twitch/YouTube "
        "integration still work.");
    return;
  }
  _set_status("Load failed: " + error + ". Check your connection and reopen Lirra.");
}

void LirraApp::_note_fallback(const std::string& reason) {
  log_event("engine", reason);
  std::string& reasons = state_->fallback_reasons;
  reasons += (reasons.empty() ? "" : "\n") + reason;
}

void LirraApp::_quarantine_server_voices() {
  try {
    const fs::path folder = user_data_dir() / "server_voices" / models::audiovae_tag();
    if (!fs::is_directory(folder)) return;
    const std::string base = folder.string() + ".bad";
    fs::path target = base;
    for (int n = 1; fs::exists(target); ++n) target = base + std::to_string(n);
    fs::rename(folder, target);
  } catch (...) {
  }
}

// ---- Engine controls ----

void LirraApp::_on_device_changed(const std::string& choice) {
  State& s = *state_;
  std::string device = "cpu";
  if (choice == "GPU") {
    device = s.gpu_device.value_or("cuda");
    s.gpu_available = true;
    s.gpu_device = device;
  }
  if (s.engine_device == device) return;
  s.device = device;
  settings::set("device", device);
  _load_engine(device);
}

void LirraApp::_on_quality_changed(const std::string& choice) {
  State& s = *state_;
  const std::string quant = models::quant_for_label(choice);
  if (quant == s.quant) return;
  const std::string selected = backend_name();
  if (selected != "voxcpm_cpp" && selected != "voxcpm_server") {
    _set_status("Quality tier applies to the native engine only.");
    if (s.view) s.view->show_quality_choice(models::quant_label(s.quant));
    return;
  }
  s.quant = quant;
  settings::set("gguf_quant", quant);
  env_set(config::ENV_GGUF_FILE, models::gguf_file_for_quant(quant));
  // The same engine reloads; the other file downloads on its first use.
  _load_engine(s.device.value_or("cpu"));
}

void LirraApp::_on_speed_changed(const std::string& choice) {
  State& s = *state_;
  const std::string backend = choice == "Fast" ? "server" : "standard";
  settings::set("tts_backend", backend);
  if (backend == s.backend) return;
  s.backend = backend;
  env_set(config::ENV_TTS_BACKEND, backend == "server" ? "voxcpm_server" : "voxcpm_cpp");
  if (backend == "server") {
    _set_status(
        "Fast mode: keeping the voice model loaded -- faster + smoother while gaming, uses more "
        "VRAM.");
  }
  // The two modes are different engine types; the close in the load stops a running server.
  _load_engine(s.device.value_or("cpu"), true);
}

// ---- Remote steering ----

void LirraApp::_apply_remote_env() {
  const State& s = *state_;
  env_set(config::ENV_TTS_BACKEND, "remote");
  env_set(config::ENV_REMOTE_HOST, s.remote_host);
  env_set(config::ENV_REMOTE_PORT, std::to_string(s.remote_port));
  env_set(config::ENV_REMOTE_KEY, s.remote_key);
}

void LirraApp::_clear_remote_env() {
  env_unset(config::ENV_REMOTE_HOST);
  env_unset(config::ENV_REMOTE_PORT);
  env_unset(config::ENV_REMOTE_KEY);
  env_set(config::ENV_TTS_BACKEND, state_->backend == "server" ? "voxcpm_server" : "voxcpm_cpp");
}

}  // namespace lirra
