// Live-event routing: every viewer event from either stream service is played as a managed
// reward, played as a Bits alert, or filtered, worded and read aloud. Also the routing fields,
// the Bits panel sync and the chat-command cooldown notice.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/text.h"
#include "base/threads.h"
#include "core/app_state.h"
#include "core/lirra_app.h"
#include "library/bits.h"
#include "library/blocklist.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/voices.h"
#include "store/settings.h"
#include "stream/backend_client.h"
#include "stream/templates.h"
#include "stream/viewer_event.h"

namespace lirra {

namespace {

constexpr const char* CHAT_COMMAND = "!tts";
constexpr long long MAX_LEN_LIMIT = 500;
constexpr long long COOLDOWN_LIMIT_S = 3600;

bool is_youtube(const std::string& provider) {
  return provider == "youtube";
}

// Settings keys of the per-service fields: Twitch's carry the "twitch_" prefix.
std::string service_key(const std::string& provider, const std::string& name) {
  return (is_youtube(provider) ? "youtube_" : "twitch_") + name;
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::unique_ptr<StreamState> load_stream_state(std::function<double()> clock) {
  if (!clock) clock = steady_seconds;
  auto state = std::make_unique<StreamState>(clock);
  for (const char* kind : stream::_EVENT_KINDS) {
    state->enable[kind] = settings::get_bool(std::string("twitch_enable_") + kind, true);
  }
  for (const auto& [kind, fallback] : stream::DEFAULT_TEMPLATES) {
    const std::string key = std::string("twitch_tmpl_") + kind;
    const Json stored = settings::get(key);
    const std::optional<std::string> saved =
        stored.is_null() ? std::nullopt : std::optional(settings::json_to_text(stored));
    const std::string text = stream::migrate_template(kind, saved);
    if (saved && *saved != text) settings::set(key, text);
    state->tmpl[kind] = text;
  }
  state->cooldown_notice =
      settings::get_text("twitch_chat_cooldown_notice", stream::DEFAULT_CHAT_COOLDOWN_NOTICE);
  state->min_bits = std::max(0LL, settings::get_int("twitch_min_bits", 0));
  state->min_superchat = std::max(0.0, settings::get_number("twitch_min_superchat", 0.0));
  for (const std::string provider : {"twitch", "youtube"}) {
    ServiceRouting& service = is_youtube(provider) ? state->youtube : state->twitch;
    service.chat_cmd_only = settings::get_bool(service_key(provider, "chat_cmd_only"), false);
    service.max_len =
        std::clamp(settings::get_int(service_key(provider, "max_len"), 200), 1LL, MAX_LEN_LIMIT);
    service.cooldown.set_seconds(static_cast<double>(std::clamp(
        settings::get_int(service_key(provider, "chat_cooldown_s"), 15), 0LL, COOLDOWN_LIMIT_S)));
  }
  return state;
}

// ---- Routing fields ----

bool LirraApp::reading_enabled(const std::string& kind) const {
  const std::lock_guard lock(state_->stream->mutex);
  const auto it = state_->stream->enable.find(kind);
  return it != state_->stream->enable.end() && it->second;
}

void LirraApp::set_reading_enabled(const std::string& kind, bool on) {
  {
    const std::lock_guard lock(state_->stream->mutex);
    state_->stream->enable[kind] = on;
  }
  settings::set("twitch_enable_" + kind, on);
  // Both tabs show the switch, whoever flipped it (a tab or a hotkey).
  if (state_->view) state_->view->show_reading_enabled(kind, on);
}

std::string LirraApp::event_template(const std::string& kind) const {
  const std::lock_guard lock(state_->stream->mutex);
  const auto it = state_->stream->tmpl.find(kind);
  return it == state_->stream->tmpl.end() ? "" : it->second;
}

void LirraApp::set_event_template(const std::string& kind, const std::string& text) {
  {
    const std::lock_guard lock(state_->stream->mutex);
    state_->stream->tmpl[kind] = text;
  }
  settings::set("twitch_tmpl_" + kind, text);
}

bool LirraApp::chat_cmd_only(const std::string& provider) const {
  return (is_youtube(provider) ? state_->stream->youtube : state_->stream->twitch).chat_cmd_only;
}

void LirraApp::set_chat_cmd_only(const std::string& provider, bool on) {
  (is_youtube(provider) ? state_->stream->youtube : state_->stream->twitch).chat_cmd_only = on;
  settings::set(service_key(provider, "chat_cmd_only"), on);
  if (state_->view)
    state_->view->show_chat_cmd_only(is_youtube(provider) ? "youtube" : "twitch", on);
}

long long LirraApp::max_len(const std::string& provider) const {
  return (is_youtube(provider) ? state_->stream->youtube : state_->stream->twitch).max_len;
}

void LirraApp::set_max_len(const std::string& provider, long long chars) {
  chars = std::clamp(chars, 1LL, MAX_LEN_LIMIT);
  (is_youtube(provider) ? state_->stream->youtube : state_->stream->twitch).max_len = chars;
  settings::set(service_key(provider, "max_len"), chars);
}

long long LirraApp::cooldown_seconds(const std::string& provider) const {
  const auto& service = is_youtube(provider) ? state_->stream->youtube : state_->stream->twitch;
  return std::llround(service.cooldown.seconds());
}

void LirraApp::set_cooldown_seconds(const std::string& provider, long long seconds) {
  seconds = std::clamp(seconds, 0LL, COOLDOWN_LIMIT_S);
  auto& service = is_youtube(provider) ? state_->stream->youtube : state_->stream->twitch;
  service.cooldown.set_seconds(static_cast<double>(seconds));
  settings::set(service_key(provider, "chat_cooldown_s"), seconds);
}

std::string LirraApp::cooldown_notice_template() const {
  const std::lock_guard lock(state_->stream->mutex);
  return state_->stream->cooldown_notice;
}

void LirraApp::set_cooldown_notice(const std::string& text) {
  const std::string notice = text.empty() ? stream::DEFAULT_CHAT_COOLDOWN_NOTICE : text;
  {
    const std::lock_guard lock(state_->stream->mutex);
    state_->stream->cooldown_notice = notice;
  }
  settings::set("twitch_chat_cooldown_notice", notice);
}

long long LirraApp::min_bits() const {
  return state_->stream->min_bits;
}

void LirraApp::set_min_bits(long long bits) {
  bits = std::max(0LL, bits);
  state_->stream->min_bits = bits;
  settings::set("twitch_min_bits", bits);
}

double LirraApp::min_superchat() const {
  return state_->stream->min_superchat;
}

void LirraApp::set_min_superchat(double amount) {
  amount = std::isfinite(amount) ? std::max(0.0, amount) : 0.0;
  state_->stream->min_superchat = amount;
  settings::set("twitch_min_superchat", amount);
}

std::optional<stream::BackendSession> LirraApp::live_session(const std::string& provider) const {
  const std::lock_guard lock(state_->stream->mutex);
  const auto& live =
      is_youtube(provider) ? state_->stream->youtube_live : state_->stream->twitch_live;
  if (!live) return std::nullopt;
  return live->session;
}

void LirraApp::_set_live_source(const std::string& provider,
                                std::shared_ptr<EventSourceHandle> source,
                                const std::optional<stream::BackendSession>& session) {
  const std::lock_guard lock(state_->stream->mutex);
  auto& live = is_youtube(provider) ? state_->stream->youtube_live : state_->stream->twitch_live;
  if (session) {
    live = LiveSource{std::move(source), *session};
  } else {
    live.reset();
  }
}

// ---- Dispatch ----

void LirraApp::_on_twitch_event(stream::ViewerEvent evt, const std::string& provider) {
  // Nothing may escape into the event source's receive loop.
  try {
    evt.provider = provider;
    if (evt.action && !evt.action->empty()) {
      _play_reward(evt);
      return;
    }
    if (evt.kind == "extension" && evt.alert_id) {
      _play_bits_alert(evt);
      return;
    }
    if (const auto line = _format_event(evt)) {
      _speak_external(*line, evt.kind, evt.user, evt.message);
    }
  } catch (const std::exception& e) {
    post_status("Twitch: couldn't handle a " + evt.kind + " event: " + e.what());
  }
}

std::optional<std::string> LirraApp::_format_event(stream::ViewerEvent& evt) {
  const bool youtube = is_youtube(evt.provider);
  ServiceRouting& service = youtube ? state_->stream->youtube : state_->stream->twitch;

  std::string templ;
  {
    const std::lock_guard lock(state_->stream->mutex);
    const auto on = state_->stream->enable.find(evt.kind);
    if (on == state_->stream->enable.end() || !on->second) return std::nullopt;
    const auto found = state_->stream->tmpl.find(evt.kind);
    if (found == state_->stream->tmpl.end()) return std::nullopt;
    templ = found->second;
  }
  if (templ.empty()) return std::nullopt;

  if (evt.kind == "chat") {
    evt.message = trim(evt.message.value_or(""));
    if (evt.message->empty()) return std::nullopt;
    if (service.chat_cmd_only) {
      // No word boundary: "!ttsgo" counts as the command followed by "go".
      if (to_lower_ascii(evt.message->substr(0, 4)) != CHAT_COMMAND) return std::nullopt;
      std::string rest = trim(evt.message->substr(4));
      if (rest.empty()) return std::nullopt;
      evt.message = std::move(rest);
      const auto gate = service.cooldown.try_use();
      if (!gate.allowed) {
        if (gate.announce) _notify_cooldown_in_chat(evt.provider, gate.remaining);
        return std::nullopt;
      }
    }
  }
  if (evt.kind == "cheer" && evt.bits.value_or(0) < state_->stream->min_bits) return std::nullopt;
  if (evt.kind == "superchat") {
    const auto floor_micros = static_cast<long long>(state_->stream->min_superchat * 1'000'000.0);
    if (evt.amount_micros.value_or(0) < floor_micros) return std::nullopt;
  }

  const std::string filled = collapse_whitespace(stream::fill_template(templ, evt));
  if (filled.empty()) return std::nullopt;
  const std::string line =
      first_chars(filled, static_cast<size_t>(std::max(1LL, service.max_len.load())));
  // The whole line is screened: the viewer's name and the wording included.
  if (blocklist::is_blocked(line)) return std::nullopt;
  return line;
}

// ---- Managed rewards ----

void LirraApp::_play_reward(const stream::ViewerEvent& evt) {
  const stream::ParsedAction action = stream::parse_action(evt.action.value_or(""));
  const auto settle = _reward_acker(evt);
  const std::string kind = action.kind.value_or("");

  if (kind == "media") {
    if (!_fire_media_alert(action.name, settle)) settle(false);
  } else if (kind == "sound") {
    const auto sound = sounds::find(action.name);
    if (!sound) {
      post_status("Reward: sound '" + action.name + "' missing -- refunding.");
      settle(false);
      return;
    }
    SpeechItem item = SpeechItem::sound(sound->path, sound->volume);
    item.on_done = settle;
    if (!_enqueue_speech(std::move(item))) settle(false);
  } else if (kind == "voice") {
    std::string message = trim(evt.message.value_or(""));
    if (message.empty()) {
      settle(false);
      return;
    }
    message = first_chars(message, static_cast<size_t>(std::max(1LL, max_len("twitch"))));
    if (const auto word = blocklist::blocked_word(message)) {
      post_status("Reward: message blocked (contained \u201c" + *word + "\u201d) -- refunding.");
      settle(false);
      return;
    }
    // A voice that no longer exists has no clip: the line is read as by the Random voice.
    const auto ref = action.name.empty() ? voices::default_preset_ref() : ref_of_voice(action.name);
    SpeechItem item =
        SpeechItem::tts(message, VoiceRef::from_optional(ref), _voice_gain(action.name));
    item.on_done = settle;
    if (!_enqueue_speech(std::move(item))) settle(false);
  } else {
    settle(false);
  }
}

std::function<void(bool)> LirraApp::_reward_acker(const stream::ViewerEvent& evt) {
  auto session = live_session("twitch");
  if (!evt.reward_id || !evt.redemption_id || !session || session->app_session.empty()) {
    return [](bool) {};
  }
  const GuardedPoster poster(state_->seams.post, state_);
  auto settled = std::make_shared<std::atomic<bool>>(false);
  return [this, poster, settled, session = *session, reward_id = *evt.reward_id,
          redemption_id = *evt.redemption_id](bool ok) {
    // Once only, whoever calls first: a redemption is never settled twice.
    if (settled->exchange(true)) return;
    start_daemon("lirra-reward-ack", [this, poster, session, reward_id, redemption_id, ok] {
      try {
        stream::ack_redemption(session, reward_id, redemption_id, ok ? "FULFILLED" : "CANCELED");
      } catch (const std::exception& e) {
        const std::string text = std::string("Reward: couldn't set redemption ") +
                                 (ok ? "fulfilled" : "canceled") + ": " + e.what();
        poster([this, text] { _set_status(text); });
      }
    });
  };
}

// ---- Bits alerts ----

void LirraApp::_play_bits_alert(const stream::ViewerEvent& evt) {
  // Bits are spent for good: nothing is settled here.
  const auto alert = bits::get_alert(*evt.alert_id);
  if (!alert) {
    post_status("Bits alert " + std::to_string(*evt.alert_id) + " is unknown here -- ignoring.");
    return;
  }
  const stream::ParsedAction action = stream::parse_action(alert->action);
  const std::string kind = action.kind.value_or("");
  if (kind == "media") {
    _fire_media_alert(action.name);
  } else if (kind == "sound") {
    const auto sound = sounds::find(action.name);
    if (!sound) {
      post_status("Bits: sound '" + action.name + "' missing.");
      return;
    }
    _enqueue_speech(SpeechItem::sound(sound->path, sound->volume));
  } else if (kind == "voice") {
    std::string message = trim(evt.message.value_or(""));
    if (message.empty()) return;
    message = first_chars(message, static_cast<size_t>(std::max(1LL, max_len("twitch"))));
    if (blocklist::is_blocked(message)) {
      post_status("Bits: message contained a blocked word -- not read.");
      return;
    }
    const auto ref = action.name.empty() ? voices::default_preset_ref() : ref_of_voice(action.name);
    _enqueue_speech(
        SpeechItem::tts(message, VoiceRef::from_optional(ref), _voice_gain(action.name)));
  }
}

bool LirraApp::_alert_playable(const bits::BitsAlert& alert) {
  return _action_playable(alert.action);
}

void LirraApp::_push_bits_alerts() {
  const auto session = live_session("twitch");
  // Every alert is pushed again on the next connect.
  if (!session || session->app_session.empty()) return;
  Json payloads = Json::array();
  std::vector<long long> ids;
  for (const bits::BitsAlert& alert : bits::list_alerts()) {
    if (!_alert_playable(alert)) continue;
    payloads.push_back(bits::to_payload(alert));
    ids.push_back(alert.id);
  }
  const GuardedPoster poster(state_->seams.post, state_);
  start_daemon("lirra-bits-push", [this, poster, session = *session, payloads, ids] {
    try {
      stream::push_ext_alerts(session, payloads);
      // A cleared image is cleared for viewers too.
      for (const long long id : ids) {
        if (const auto image = bits::image_bytes(id)) {
          stream::push_ext_image(session, id, image->bytes, image->content_type);
        } else {
          stream::delete_ext_image(session, id);
        }
      }
    } catch (const std::exception& e) {
      const std::string text = std::string("Bits: couldn't sync alerts to the panel: ") + e.what();
      poster([this, text] { _set_status(text); });
    }
  });
}

// ---- Chat notice ----

// Both services post it: the backend sends a YouTube session's notice with
// liveChatMessages.insert.
void LirraApp::_notify_cooldown_in_chat(const std::string& provider, double remaining) {
  const bool youtube = is_youtube(provider);
  const auto session = live_session(youtube ? "youtube" : "twitch");
  if (!session || session->app_session.empty()) return;
  const std::string notice = stream::cooldown_notice(cooldown_notice_template(), remaining);
  const std::string service = youtube ? "YouTube" : "Twitch";
  const GuardedPoster poster(state_->seams.post, state_);
  // Off the event stream's thread: the request blocks.
  start_daemon(youtube ? "lirra-youtube-cooldown" : "lirra-twitch-cooldown",
               [this, poster, session = *session, notice, service] {
                 try {
                   stream::send_chat(session, notice);
                 } catch (const std::exception& e) {
                   const std::string text =
                       service + ": couldn't post the cooldown notice to chat: " + e.what();
                   poster([this, text] { _set_status(text); });
                 }
               });
}

}  // namespace lirra
