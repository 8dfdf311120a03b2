// The overlay side of the application object: the server behind the speech worker's caption
// calls, the "Enable (OBS)" switch, appearance changes and where clip audio plays.

#include "base/text.h"
#include "core/app_state.h"
#include "core/lirra_app.h"
#include "overlay/overlay_server.h"
#include "store/config.h"
#include "store/settings.h"

namespace lirra {

namespace {

// The speech worker's captions and media alerts, handed to the overlay server.
class ServerSink : public OverlaySink {
 public:
  explicit ServerSink(std::shared_ptr<overlay::OverlayServer> server)
      : server_(std::move(server)) {}

  bool running() const override { return server_->running(); }

  void speak(const OverlaySpeech& speech) override {
    server_->speak(speech.text, speech.duration, speech.wav, speech.label, speech.ev_kind);
  }

  void show_media(const OverlayMedia& media) override {
    overlay::MediaShow show;
    show.file_path = media.path;
    show.kind = media.kind;
    show.position = media.position;
    show.size = media.size;
    show.duration = media.duration;
    show.audio = media.sound_wav;
    show.muted = media.muted;
    server_->show_media(show);
  }

  void clear() override { server_->clear(); }

 private:
  std::shared_ptr<overlay::OverlayServer> server_;
};

// The stored appearance: every `overlay_<key>` setting, cleaned.
overlay::Style stored_style() {
  Json stored = Json::object();
  for (const auto& [key, fallback] : overlay::DEFAULT_STYLE) {
    stored[key] = settings::get(std::string("overlay_") + key, fallback);
  }
  return overlay::clean_style(stored);
}

int stored_port() {
  const long long port = config::overlay_port();
  return port > 0 && port <= 65535 ? static_cast<int>(port) : overlay::DEFAULT_PORT;
}

}  // namespace

void LirraApp::_init_overlay() {
  auto server = std::make_shared<overlay::OverlayServer>(stored_port(), stored_style());
  state_->overlay_server = server;
  set_overlay_sink(std::make_shared<ServerSink>(std::move(server)));
}

overlay::OverlayServer& LirraApp::overlay_server() const {
  return *state_->overlay_server;
}

bool LirraApp::overlay_live() const {
  return state_->speech->overlay_on() && overlay_server().running();
}

bool LirraApp::_start_overlay_at_launch() {
  if (!config::overlay_enabled()) {
    set_overlay_on(false);
    return false;
  }
  try {
    overlay_server().start();
    set_overlay_on(true);
  } catch (const std::exception&) {
    set_overlay_on(false);
  }
  return overlay_live();
}

bool LirraApp::_toggle_overlay(bool on) {
  overlay::OverlayServer& server = overlay_server();
  if (on && !server.running()) {
    try {
      // "overlay_port" keeps the configured port: a fallback port is for this start only.
      server.start();
    } catch (const std::exception& e) {
      _set_status(std::string("Overlay could not start: ") + e.what());
    }
  } else if (!on && server.running()) {
    server.stop();
  }
  const bool live = on && server.running();
  set_overlay_on(live);
  settings::set("overlay_enabled", live);
  return live;
}

std::string LirraApp::_apply_overlay_style(const std::string& key, const std::string& value) {
  overlay::Style merged = overlay_server().style();
  merged[key] = value;
  const overlay::Style cleaned = overlay::clean_style(merged);
  if (!cleaned.contains(key)) return value;
  const std::string kept = cleaned[key].get<std::string>();
  settings::set("overlay_" + key, kept);
  overlay_server().set_style(Json{{key, kept}});
  return kept;
}

void LirraApp::_on_audio_output(const std::string& choice) {
  const std::string output = config::audio_output_rule(choice);
  settings::set("audio_output", output);
  set_audio_output(output);
  if (output != "app" && !overlay_live()) {
    _set_status("Audio via overlay takes effect once the overlay is enabled.");
  }
}

std::string LirraApp::audio_output() const {
  switch (state_->speech->audio_output()) {
    case AudioOutput::Overlay:
      return "overlay";
    case AudioOutput::Both:
      return "both";
    case AudioOutput::App:
      break;
  }
  return "app";
}

}  // namespace lirra
