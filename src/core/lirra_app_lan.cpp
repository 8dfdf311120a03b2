// LAN synthesis: where this machine's speech is synthesized (this PC or a host on the network),
// hosting synthesis for other machines, and discovery of hosts.

#include <cmath>

#include "base/random.h"
#include "base/threads.h"
#include "core/app_state.h"
#include "core/lirra_app.h"
#include "lan/discovery.h"
#include "lan/synth_server.h"
#include "store/config.h"
#include "store/settings.h"

namespace lirra {

namespace {

// 9 random bytes: 12 characters of base64url, short enough to type on the other machine.
constexpr size_t PAIRING_CODE_BYTES = 9;

template <typename T>
void stop_quietly(const std::shared_ptr<T>& service) {
  try {
    if (service) service->stop();
  } catch (...) {
  }
}

}  // namespace

// ---- Where synthesis runs ----

std::vector<lan::ListedHost> LirraApp::discovered_hosts() const {
  try {
    if (state_->discovery) return state_->discovery->servers();
  } catch (...) {
  }
  return {};
}

void LirraApp::_start_discovery() {
  State& s = *state_;
  if (s.discovery) return;
  try {
    auto listener = std::make_shared<lan::Listener>();
    listener->start();
    s.discovery = std::move(listener);
  } catch (...) {
    // No discovery: the picker still offers this PC, the current host and the manual entry.
  }
}

void LirraApp::_use_local_synthesis() {
  State& s = *state_;
  if (s.synth_location != "remote") return;
  s.synth_location = "local";
  settings::set("synth_location", "local");
  _clear_remote_env();
  if (s.view) s.view->reflect_remote_active(false);
  _load_engine(s.device.value_or("cpu"), true);
}

void LirraApp::_use_remote_synthesis(const std::string& host, int port, const std::string& code,
                                     const std::string& label) {
  State& s = *state_;
  s.remote_host = host;
  s.remote_port = port;
  s.remote_key = code;
  s.remote_label = label;
  s.synth_location = "remote";
  settings::set("remote_host", host);
  settings::set("remote_port", port);
  config::set_remote_code(host, port, code);
  settings::set("remote_name", label);
  settings::set("synth_location", "remote");
  _apply_remote_env();
  if (s.view) s.view->reflect_remote_active(true);
  _load_engine(s.device.value_or("cpu"), true);
}

std::string LirraApp::remote_key() const {
  return state_->remote_key;
}

std::string LirraApp::remote_code_for(const std::string& host, int port) const {
  return config::remote_code_for(host, port);
}

// ---- Hosting ----

bool LirraApp::host_mode() const {
  return state_->host_mode;
}
bool LirraApp::host_require_code() const {
  return state_->host_require_code;
}
bool LirraApp::hosting() const {
  return state_->synth_server != nullptr;
}

void LirraApp::_on_host_mode_toggled(bool on) {
  State& s = *state_;
  if (!s.local_synth_available) return;
  s.host_mode = on;
  if (on) {
    _start_host_server();
    return;
  }
  _stop_host_server();
  settings::set("host_mode", false);
  _reflect_host_status();
}

void LirraApp::_on_host_require_code_toggled(bool on) {
  State& s = *state_;
  s.host_require_code = on;
  settings::set("host_require_code", on);
  if (on && s.host_server_key.empty()) {
    s.host_server_key = random_base64url(PAIRING_CODE_BYTES);
    settings::set("host_server_key", s.host_server_key);
  }
  if (hosting()) {
    // The code is fixed when the server starts: restart it for the change to take effect.
    _stop_host_server();
    _start_host_server();
  } else {
    _reflect_host_status();
  }
}

void LirraApp::_start_host_server() {
  State& s = *state_;
  if (s.synth_server || s.host_starting) return;
  s.host_starting = true;
  const std::string key = s.host_require_code ? s.host_server_key : "";
  const std::string device = s.device.value_or("cpu");
  _set_status("Starting synthesis server (first run downloads the voice model)...");
  const GuardedPoster poster(state_->seams.post, state_);
  start_daemon("lirra-synth-host", [this, poster, key, device] {
    std::shared_ptr<lan::SynthServer> server;
    std::shared_ptr<lan::Beacon> beacon;
    try {
      server = std::make_shared<lan::SynthServer>(lan::DEFAULT_PORT, key, device);
      server->load(
          [this, poster](const std::string& text) {
            poster([this, text] { _set_status("Preparing to host: " + text); });
          },
          [this, poster](double x) {
            const int percent = static_cast<int>(std::floor(x * 100.0));
            poster([this, percent] {
              _set_status("Downloading voice model... " + std::to_string(percent) + "%");
            });
          });
      server->start();
      beacon = std::make_shared<lan::Beacon>(server->port(), "", server->requires_code());
      beacon->start();
    } catch (const std::exception& e) {
      stop_quietly(beacon);
      stop_quietly(server);
      poster([this, error = std::string(e.what())] {
        State& st = *state_;
        st.host_starting = false;
        _stop_host_server();
        st.host_mode = false;
        settings::set("host_mode", false);
        if (st.view) st.view->show_host_mode(false);
        _reflect_host_status();
        _set_status("Couldn't start hosting: " + error);
      });
      return;
    }
    poster([this, server, beacon, key] {
      State& st = *state_;
      st.host_starting = false;
      if (!st.host_mode || st.synth_server) {
        // Switched off while loading (or already hosting): nothing of this attempt stays.
        stop_quietly(beacon);
        stop_quietly(server);
        _reflect_host_status();
        return;
      }
      if (key != (st.host_require_code ? st.host_server_key : "")) {
        // The code switch changed while this start loaded: start again with what it says now.
        stop_quietly(beacon);
        stop_quietly(server);
        _start_host_server();
        return;
      }
      st.synth_server = server;
      st.beacon = beacon;
      settings::set("host_mode", true);
      _reflect_host_status();
      _set_status("Hosting synthesis on port " + std::to_string(server->port()) + ".");
    });
  });
}

void LirraApp::_stop_host_server() {
  State& s = *state_;
  stop_quietly(s.beacon);
  stop_quietly(s.synth_server);
  s.beacon.reset();
  s.synth_server.reset();
}

std::string LirraApp::host_status_text() const {
  const State& s = *state_;
  if (!s.synth_server) return "Off. Turn on to let other PCs on your network synthesize here.";
  std::string text = "Hosting at " + lan::lan_ip() + ":" + std::to_string(s.synth_server->port()) +
                     "  --  other PCs on your network can now pick this machine.\n";
  if (s.host_require_code && !s.host_server_key.empty()) {
    return text + "Pairing code: " + s.host_server_key;
  }
  return text + "Open on your local network (no code) -- anyone on this network can use it.";
}

void LirraApp::_reflect_host_status() {
  if (state_->view) state_->view->show_host_status(host_status_text());
}

}  // namespace lirra
