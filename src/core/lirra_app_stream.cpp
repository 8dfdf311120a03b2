// Live-event routing: every viewer event from either stream service is played as a managed
// reward, played as a Bits alert, or filtered, cleaned, worded and read aloud in its viewer's
// voice. Also the routing fields, the Bits panel sync and the chat notices.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/text.h"
#include "base/threads.h"
#include "core/app_state.h"
#include "core/lirra_app.h"
#include "core/queue_status.h"
#include "library/bits.h"
#include "library/blocklist.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/viewer_voices.h"
#include "library/voices.h"
#include "store/paths.h"
#include "store/settings.h"
#include "stream/backend_client.h"
#include "stream/chat_cleaning.h"
#include "stream/templates.h"
#include "stream/viewer_event.h"

namespace lirra {

namespace {

constexpr const char* CHAT_COMMAND = "!tts";
constexpr long long MAX_LEN_LIMIT = 500;
constexpr long long COOLDOWN_LIMIT_S = 3600;
// No Super Chat costs this much in any currency (the largest, in dong, is about 1.3e7); an amount
// this size in millionths still fits 64 bits, and the entry shows it in plain digits.
constexpr double SUPERCHAT_MIN_LIMIT = 99'999'999;

bool is_youtube(const std::string& provider) {
  return provider == "youtube";
}

// Settings keys of the per-service fields: Twitch's carry the "twitch_" prefix.
std::string service_key(const std::string& provider, const std::string& name) {
  return (is_youtube(provider) ? "youtube_" : "twitch_") + name;
}

// A typed or stored minimum kept in 0..SUPERCHAT_MIN_LIMIT; not a number counts as 0.
double clamp_superchat_min(double amount) {
  return std::isnan(amount) ? 0.0 : std::clamp(amount, 0.0, SUPERCHAT_MIN_LIMIT);
}

// The ignored-viewers field as stored: one login a line (a list of logins is read too).
std::vector<std::string> stored_user_list(const Json& stored) {
  if (stored.is_string()) return stream::parse_user_list(stored.get<std::string>());
  std::string lines;
  if (stored.is_array()) {
    for (const Json& user : stored) {
      if (user.is_string()) lines += user.get<std::string>() + "\n";
    }
  }
  return stream::parse_user_list(lines);
}

// A service's cleaning rules as stored. The ignored list is filled with the common bots the
// first time, so the field shows them.
stream::ChatRules load_chat_rules(const std::string& provider) {
  stream::ChatRules rules = stream::ChatRules::defaults();
  const auto key = [&](const char* name) { return service_key(provider, name); };
  rules.skip_emotes = settings::get_bool(key("chat_skip_emotes"), true);
  rules.link_word = trim(settings::get_text(key("chat_link_word"), stream::DEFAULT_LINK_WORD));
  rules.skip_commands = settings::get_bool(key("chat_skip_commands"), true);
  const Json ignored = settings::get(key("chat_ignored_users"));
  if (ignored.is_null()) {
    settings::set(key("chat_ignored_users"), stream::format_user_list(rules.ignored_users));
  } else {
    rules.ignored_users = stored_user_list(ignored);
  }
  rules.cut_repeats = settings::get_bool(key("chat_cut_repeats"), true);
  rules.mentions_as_names = settings::get_bool(key("chat_read_mentions_as_names"), true);
  return rules;
}

constexpr const char* VOICE_COMMAND = "!voice";
// Twitch's longest chat message.
constexpr size_t MAX_NOTICE_CHARS = 500;

// The name after "!voice" (trimmed; "" when none is given), or nullopt for any other message.
std::optional<std::string> voice_command_name(const std::string& message) {
  const std::string text = trim(message);
  const std::string_view command = VOICE_COMMAND;
  if (to_lower_ascii(text.substr(0, command.size())) != command) return std::nullopt;
  const std::string rest = text.substr(command.size());
  // The name is set off by white space: "!voices" is another command.
  if (!rest.empty() && trim(rest) == rest) return std::nullopt;
  return trim(rest);
}

// A viewer is their login (YouTube: channel id); a frame without one, as typed at the
// development backend, goes by the display name in lower case.
std::string origin_viewer(const stream::ViewerEvent& evt) {
  if (evt.user_login && !evt.user_login->empty()) return *evt.user_login;
  return to_lower(evt.user);
}

// Who an event's items belong to.
ItemOrigin origin_of(const stream::ViewerEvent& evt, std::optional<ItemSource> source = {}) {
  ItemOrigin origin;
  origin.service = is_youtube(evt.provider) ? "youtube" : "twitch";
  origin.source =
      source.value_or(is_youtube(evt.provider) ? ItemSource::YouTube : ItemSource::Twitch);
  origin.viewer = origin_viewer(evt);
  origin.viewer_name = evt.user;
  origin.message_id = evt.message_id.value_or("");
  return origin;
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
  state->min_superchat = clamp_superchat_min(settings::get_number("twitch_min_superchat", 0.0));
  for (const std::string provider : {"twitch", "youtube"}) {
    ServiceRouting& service = is_youtube(provider) ? state->youtube : state->twitch;
    service.chat_cmd_only = settings::get_bool(service_key(provider, "chat_cmd_only"), false);
    service.max_len =
        std::clamp(settings::get_int(service_key(provider, "max_len"), 200), 1LL, MAX_LEN_LIMIT);
    const auto cooldown = static_cast<double>(std::clamp(
        settings::get_int(service_key(provider, "chat_cooldown_s"), 15), 0LL, COOLDOWN_LIMIT_S));
    service.cooldown.set_seconds(cooldown);
    service.voice_notice.set_seconds(cooldown);
    service.chat_rules = load_chat_rules(provider);
  }
  state->viewer_voice_auto = settings::get_bool("viewer_voice_auto", false);
  state->viewer_voice_command = settings::get_bool("viewer_voice_command", false);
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
  service.voice_notice.set_seconds(static_cast<double>(seconds));
  settings::set(service_key(provider, "chat_cooldown_s"), seconds);
}

stream::ChatRules LirraApp::chat_rules(const std::string& provider) const {
  const std::lock_guard lock(state_->stream->mutex);
  return (is_youtube(provider) ? state_->stream->youtube : state_->stream->twitch).chat_rules;
}

void LirraApp::set_chat_rules(const std::string& provider, stream::ChatRules rules) {
  rules.link_word = trim(rules.link_word);
  rules.ignored_users = stream::parse_user_list(stream::format_user_list(rules.ignored_users));
  {
    const std::lock_guard lock(state_->stream->mutex);
    (is_youtube(provider) ? state_->stream->youtube : state_->stream->twitch).chat_rules = rules;
  }
  const auto key = [&](const char* name) { return service_key(provider, name); };
  settings::set(key("chat_skip_emotes"), rules.skip_emotes);
  settings::set(key("chat_link_word"), rules.link_word);
  settings::set(key("chat_skip_commands"), rules.skip_commands);
  settings::set(key("chat_ignored_users"), stream::format_user_list(rules.ignored_users));
  settings::set(key("chat_cut_repeats"), rules.cut_repeats);
  settings::set(key("chat_read_mentions_as_names"), rules.mentions_as_names);
}

bool LirraApp::viewer_voice_auto() const {
  return state_->stream->viewer_voice_auto;
}

void LirraApp::set_viewer_voice_auto(bool on) {
  state_->stream->viewer_voice_auto = on;
  settings::set("viewer_voice_auto", on);
}

bool LirraApp::viewer_voice_command() const {
  return state_->stream->viewer_voice_command;
}

void LirraApp::set_viewer_voice_command(bool on) {
  state_->stream->viewer_voice_command = on;
  settings::set("viewer_voice_command", on);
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
  amount = clamp_superchat_min(amount);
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
    _automation_publish("stream_event", [&evt] {
      return Json{{"data", stream::event_to_json(evt)}};
    });
    const ItemOrigin origin = origin_of(evt);
    const bool managed_reward = evt.action && !evt.action->empty();
    if (!origin.viewer.empty() && viewer_muted(origin.service, origin.viewer)) {
      // Muted for this session: nothing of theirs plays, and a redemption is refunded.
      if (managed_reward) _reward_acker(evt)(false);
      SpeechItem dropped = SpeechItem::tts(evt.message.value_or(""));
      dropped.origin = origin;
      dropped.ev_kind = evt.kind;
      state_->speech->note_drop(std::move(dropped), ItemEnd::MutedViewer);
      return;
    }
    if (managed_reward) {
      _play_reward(evt);
      return;
    }
    if (evt.kind == "extension" && evt.alert_id) {
      _play_bits_alert(evt);
      return;
    }
    if (evt.kind == "chat" && _viewer_voice_command(evt)) return;
    bool blocked = false;
    if (const auto line = _format_event(evt, &blocked)) {
      _speak_external(*line, evt.kind, evt.user, evt.message, _viewer_voice(evt), origin);
    } else if (blocked) {
      SpeechItem dropped = SpeechItem::tts("");
      dropped.origin = origin;
      dropped.ev_kind = evt.kind;
      state_->speech->note_drop(std::move(dropped), ItemEnd::BlockedWord);
    }
  } catch (const std::exception& e) {
    post_status("Twitch: couldn't handle a " + evt.kind + " event: " + e.what());
  }
}

std::optional<std::string> LirraApp::_format_event(stream::ViewerEvent& evt, bool* blocked) {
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
  }
  const size_t max_chars = static_cast<size_t>(std::max(1LL, service.max_len.load()));
  const std::vector<std::string> blocked_words = blocklist::list_words();
  // The raw message as far as the limit reaches: cleaning must not hide a blocked word in a
  // link or an emote. Like a blocked line, it is skipped after the cooldown gate.
  const bool raw_blocked =
      evt.message && blocklist::first_blocked(first_chars(*evt.message, max_chars), blocked_words);
  const auto cleaned = stream::clean_chat(evt, chat_rules(evt.provider));
  if (!cleaned) return std::nullopt;
  if (evt.message) evt.message = *cleaned;

  if (evt.kind == "chat" && service.chat_cmd_only) {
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
  if (raw_blocked) {
    if (blocked) *blocked = true;
    return std::nullopt;
  }
  if (evt.kind == "cheer" && evt.bits.value_or(0) < state_->stream->min_bits) return std::nullopt;
  if (evt.kind == "superchat") {
    // Clamped again: the conversion is only defined for a product that fits.
    const auto floor_micros =
        static_cast<long long>(clamp_superchat_min(state_->stream->min_superchat) * 1'000'000.0);
    if (evt.amount_micros.value_or(0) < floor_micros) return std::nullopt;
  }

  // {user} reads the viewer's nickname when they have one.
  stream::ViewerEvent worded = evt;
  if (const auto viewer = viewer_voices::find(stream::viewer_key(evt))) {
    if (!viewer->nick.empty()) worded.user = viewer->nick;
  }
  const std::string filled = collapse_whitespace(stream::fill_template(templ, worded));
  if (filled.empty()) return std::nullopt;
  const std::string line = first_chars(filled, max_chars);
  // The whole line is screened: the viewer's name and the wording included.
  if (blocklist::first_blocked(line, blocked_words)) {
    if (blocked) *blocked = true;
    return std::nullopt;
  }
  return line;
}

// ---- Viewer voices ----

std::optional<LirraApp::LineVoice> LirraApp::_named_voice(const std::string& name) const {
  if (name == RANDOM_VOICE) return LineVoice{std::nullopt, 1.0};
  const auto ref = ref_of_voice(name);
  if (!ref) return std::nullopt;
  return LineVoice{ref, _voice_gain(name)};
}

std::optional<LirraApp::LineVoice> LirraApp::_viewer_voice(const stream::ViewerEvent& evt) const {
  const std::string key = stream::viewer_key(evt);
  if (key.empty()) return std::nullopt;
  if (const auto viewer = viewer_voices::find(key); viewer && !viewer->voice.empty()) {
    if (auto voice = _named_voice(viewer->voice)) return voice;
    log_event_once("viewer voices", "the voice '" + viewer->voice + "' of viewer " + key +
                                        " is not in the library; the tab's voice reads them");
    return std::nullopt;
  }
  if (!state_->stream->viewer_voice_auto) return std::nullopt;
  // Real voices only: a viewer's own voice stays one speaker.
  std::vector<std::string> names = viewer_voices::voice_choices();
  std::erase(names, std::string(RANDOM_VOICE));
  const auto pick = viewer_voices::pick_voice(key, names);
  return pick ? _named_voice(*pick) : std::nullopt;
}

bool LirraApp::_viewer_voice_command(const stream::ViewerEvent& evt) {
  if (!state_->stream->viewer_voice_command) return false;
  const auto wanted = voice_command_name(evt.message.value_or(""));
  if (!wanted) return false;
  const std::string key = stream::viewer_key(evt);
  const std::vector<std::string> choices = viewer_voices::voice_choices();
  // The library's spelling wins; a viewer may type it in any case.
  auto chosen = std::find(choices.begin(), choices.end(), *wanted);
  if (chosen == choices.end()) {
    const std::string lower = to_lower(*wanted);
    chosen = std::find_if(choices.begin(), choices.end(),
                          [&](const std::string& name) { return to_lower(name) == lower; });
  }
  if (chosen == choices.end() || key.empty()) {
    _notify_voice_choices(evt.provider, choices);
    return true;
  }
  try {
    viewer_voices::set_voice(key, *chosen);
    post_status("Viewer voices: " + evt.user + " now speaks as " + *chosen + ".");
  } catch (const std::exception& e) {
    post_status(std::string("Viewer voices: couldn't save a viewer's voice: ") + e.what());
  }
  return true;
}

void LirraApp::_notify_voice_choices(const std::string& provider,
                                     const std::vector<std::string>& choices) {
  // The !voice list goes to Twitch chat only: its gate is the Twitch one.
  if (is_youtube(provider) || !state_->stream->twitch.voice_notice.try_use().allowed) return;
  std::string names;
  for (const std::string& name : choices) names += (names.empty() ? "" : ", ") + name;
  std::string notice = "Voices for !voice: " + names;
  if (char_count(notice) > MAX_NOTICE_CHARS) {
    notice = first_chars(notice, MAX_NOTICE_CHARS - 1) + "\u2026";
  }
  _post_chat_notice(provider, notice, "lirra-voice-notice", "the !voice list");
}

// ---- Managed rewards ----

void LirraApp::_play_reward(const stream::ViewerEvent& evt) {
  const stream::ParsedAction action = stream::parse_action(evt.action.value_or(""));
  const auto settle = _reward_acker(evt);
  const std::string kind = action.kind.value_or("");
  const ItemOrigin origin = origin_of(evt, ItemSource::Reward);
  // A queued action is settled when it is done (or taken off the queue), and says so.
  std::function<void(bool)> done = settle;
  if (_redemption_settles(evt)) {
    done = [this, settle, reward = evt.reward.value_or(""), name = evt.user](bool ok) {
      settle(ok);
      post_status(queue_text::reward_outcome(reward, name, ok));
    };
  }

  if (kind == "media") {
    if (!_fire_media_alert(action.name, done, origin)) settle(false);
  } else if (kind == "sound") {
    auto item = _sound_item(action.name);
    if (!item) {
      post_status("Reward: sound '" + action.name + "' missing -- refunding.");
      settle(false);
      return;
    }
    item->on_done = done;
    item->origin = origin;
    if (!_enqueue_speech(std::move(*item))) settle(false);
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
    item.on_done = done;
    item.origin = origin;
    if (!_enqueue_speech(std::move(item))) settle(false);
  } else {
    settle(false);
  }
}

bool LirraApp::_redemption_settles(const stream::ViewerEvent& evt) const {
  const auto session = live_session("twitch");
  return evt.reward_id && evt.redemption_id && session && !session->app_session.empty();
}

std::function<void(bool)> LirraApp::_reward_acker(const stream::ViewerEvent& evt) {
  if (!_redemption_settles(evt)) return [](bool) {};
  auto session = live_session("twitch");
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
  const ItemOrigin origin = origin_of(evt, ItemSource::Bits);
  if (kind == "media") {
    _fire_media_alert(action.name, {}, origin);
  } else if (kind == "sound") {
    auto item = _sound_item(action.name);
    if (!item) {
      post_status("Bits: sound '" + action.name + "' missing.");
      return;
    }
    item->origin = origin;
    _enqueue_speech(std::move(*item));
  } else if (kind == "voice") {
    std::string message = trim(evt.message.value_or(""));
    if (message.empty()) return;
    message = first_chars(message, static_cast<size_t>(std::max(1LL, max_len("twitch"))));
    if (blocklist::is_blocked(message)) {
      post_status("Bits: message contained a blocked word -- not read.");
      return;
    }
    const auto ref = action.name.empty() ? voices::default_preset_ref() : ref_of_voice(action.name);
    SpeechItem item =
        SpeechItem::tts(message, VoiceRef::from_optional(ref), _voice_gain(action.name));
    item.origin = origin;
    _enqueue_speech(std::move(item));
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
  const std::string notice = stream::cooldown_notice(cooldown_notice_template(), remaining);
  _post_chat_notice(provider, notice,
                    is_youtube(provider) ? "lirra-youtube-cooldown" : "lirra-twitch-cooldown",
                    "the cooldown notice");
}

void LirraApp::_post_chat_notice(const std::string& provider, const std::string& notice,
                                 const char* thread_name, const std::string& what) {
  const bool youtube = is_youtube(provider);
  const auto session = live_session(youtube ? "youtube" : "twitch");
  if (!session || session->app_session.empty()) return;
  const std::string service = youtube ? "YouTube" : "Twitch";
  const GuardedPoster poster(state_->seams.post, state_);
  // Off the event stream's thread: the request blocks.
  start_daemon(thread_name, [this, poster, session = *session, notice, service, what] {
    try {
      stream::send_chat(session, notice);
    } catch (const std::exception& e) {
      const std::string text = service + ": couldn't post " + what + " to chat: " + e.what();
      poster([this, text] { _set_status(text); });
    }
  });
}

}  // namespace lirra
