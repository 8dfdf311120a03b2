// The automation side of the application object: the local WebSocket server behind the Settings
// switch, the requests it hands over (run on the UI thread like the window's own buttons) and
// the queue's changes pushed to subscribed clients.

#include "automation/automation_server.h"
#include "automation/protocol.h"
#include "base/text.h"
#include "core/app_state.h"
#include "core/lirra_app.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/viewer_voices.h"
#include "store/paths.h"
#include "store/settings.h"
#include "stream/viewer_event.h"

namespace lirra {

namespace {

// The queue's changes as events. Runs under the queue's lock: publish() only copies and posts,
// and builds nothing while no client listens.
class AutomationEvents : public QueueListener {
 public:
  explicit AutomationEvents(std::shared_ptr<automation::AutomationServer> server)
      : server_(std::move(server)) {}

  void item_queued(const QueueEntry& entry) override { tell("item_queued", entry, {}); }
  void item_started(const QueueEntry& entry) override { tell("item_started", entry, {}); }
  void item_finished(const QueueEntry& entry, ItemEnd end) override {
    tell("item_finished", entry, Json{{"end", end_name(end)}});
  }
  void item_dropped(const QueueEntry& entry, ItemEnd why) override {
    tell("item_dropped", entry, Json{{"reason", end_name(why)}});
  }

 private:
  void tell(const char* name, const QueueEntry& entry, const Json& extra) {
    server_->publish(name, [&] {
      Json fields = Json{{"item", automation::entry_json(entry)}};
      for (const auto& [key, value] : extra.items()) fields[key] = value;
      return fields;
    });
  }

  std::shared_ptr<automation::AutomationServer> server_;
};

Json ok(Json fields = Json::object()) {
  Json out = Json{{"ok", true}};
  for (const auto& [key, value] : fields.items()) out[key] = value;
  return out;
}

Json failed(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

Json names_of(const auto& entries) {
  Json names = Json::array();
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

int stored_port() {
  const long long port = settings::get_int("automation_port", automation::DEFAULT_PORT);
  return port > 0 && port <= 65535 ? static_cast<int>(port) : automation::DEFAULT_PORT;
}

}  // namespace

void LirraApp::_init_automation() {
  const GuardedPoster poster(state_->seams.post, state_);
  automation::ServerOptions options;
  options.token = settings::get_text("automation_token");
  options.handler = [this, poster](const Json& request, automation::Reply reply) {
    poster([this, request, reply] {
      try {
        reply(_automation_request(request));
      } catch (const std::exception& e) {
        reply(failed(e.what()));
      }
    });
  };
  state_->automation = std::make_shared<automation::AutomationServer>(std::move(options));
  state_->automation_events = std::make_shared<AutomationEvents>(state_->automation);
  state_->speech->add_listener(state_->automation_events);
}

void LirraApp::_start_automation_at_launch() {
  if (settings::get_bool("automation_enabled", false)) _toggle_automation(true);
}

bool LirraApp::_toggle_automation(bool on) {
  automation::AutomationServer& server = *state_->automation;
  if (on && !server.running()) {
    if (automation_token().empty()) settings::set("automation_token", automation::new_token());
    server.set_token(automation_token());
    try {
      const int port = server.start(stored_port(), automation::PORT_ATTEMPTS);
      settings::set("automation_port", port);
      log_event("automation", "listening on 127.0.0.1:" + std::to_string(port));
    } catch (const std::exception& e) {
      _set_status(std::string("Automation API could not start: ") + e.what());
    }
  } else if (!on && server.running()) {
    server.stop();
    log_event("automation", "stopped");
  }
  const bool live = on && server.running();
  settings::set("automation_enabled", live);
  return live;
}

bool LirraApp::automation_live() const {
  return state_->automation->running();
}

std::string LirraApp::automation_address() const {
  const int port = state_->automation->port();
  return port == 0 ? "" : "ws://127.0.0.1:" + std::to_string(port) + "/";
}

std::string LirraApp::automation_token() const {
  return settings::get_text("automation_token");
}

std::string LirraApp::_regenerate_automation_token() {
  const std::string token = automation::new_token();
  settings::set("automation_token", token);
  state_->automation->set_token(token);
  log_event("automation", "token regenerated");
  return token;
}

void LirraApp::_automation_publish(const std::string& event, const std::function<Json()>& fields) {
  state_->automation->publish(event, fields);
}

Json LirraApp::_automation_request(const Json& request) {
  const std::string op = request.value("op", "");
  if (op == "speak") return _automation_speak(request);
  if (op == "play_sound" || op == "play_media") {
    const std::string name = request["name"].get<std::string>();
    auto item = op == "play_sound" ? _sound_item(name) : _media_item(name);
    if (!item) return failed((op == "play_sound" ? "unknown sound: " : "unknown media: ") + name);
    item->origin = ItemOrigin::of(ItemSource::Api);
    const ItemId id = _queue_item(std::move(*item));
    return id == 0 ? failed(tts_enabled() ? "queue full" : "muted") : ok({{"item", id}});
  }
  if (op == "skip") {
    _skip_current();
  } else if (op == "clear") {
    _queue_clear();
  } else if (op == "pause") {
    _queue_pause();
  } else if (op == "resume") {
    _queue_resume();
  } else if (op == "remove") {
    const ItemId id = request["item"].get<ItemId>();
    if (state_->speech->remove(id) == SpeechQueue::Removal::Unknown) {
      return failed("no such item: " + std::to_string(id));
    }
  } else if (op == "mute" || op == "unmute") {
    _set_tts_enabled(op == "unmute");
  } else if (op == "queue") {
    return ok(automation::snapshot_json(state_->speech->snapshot()));
  } else if (op == "voices") {
    return ok({{"voices", viewer_voices::voice_choices()}});
  } else if (op == "sounds") {
    return ok({{"sounds", names_of(sounds::list_sounds())}});
  } else if (op == "media") {
    return ok({{"media", names_of(media::list_media())}});
  } else {
    return failed("unknown op: " + op);
  }
  return ok();
}

Json LirraApp::_automation_speak(const Json& request) {
  const std::string text = trim(request["text"].get<std::string>());
  if (text.empty()) return failed("'text' is empty");
  if (char_count(text) > automation::MAX_SPEAK_CHARS) {
    return failed("'text' is longer than " + std::to_string(automation::MAX_SPEAK_CHARS) +
                  " characters");
  }
  LineVoice voice{voice_ref(), _selected_voice_gain()};
  if (request.contains("voice")) {
    const std::string name = request["voice"].get<std::string>();
    const auto named = _named_voice(name);
    if (!named) return failed("unknown voice: " + name);
    voice = *named;
  }
  SpeechItem item = SpeechItem::tts(text, VoiceRef::from_optional(voice.ref), voice.gain);
  item.origin = ItemOrigin::of(ItemSource::Api);
  const auto position = request.contains("priority") ? QueuePosition::Front : QueuePosition::Back;
  const ItemId id = _queue_item(std::move(item), position);
  if (id == 0) return failed(tts_enabled() ? "queue full" : "muted");
  return ok({{"item", id}});
}

}  // namespace lirra
