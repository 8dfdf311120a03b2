#include "stream/viewer_event.h"

#include <algorithm>
#include <utility>

#include "base/error.h"

namespace lirra::stream {

namespace {

// Values are taken as sent: a member of another type than the field's is treated as absent
// rather than converted, so a malformed frame can never throw.
std::optional<std::string> text_member(const Json& msg, const char* name) {
  const auto it = msg.find(name);
  if (it == msg.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> int_member(const Json& msg, const char* name) {
  const auto it = msg.find(name);
  if (it == msg.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// At most one fragment per character of Twitch's longest message, with room to spare.
constexpr size_t MAX_FRAGMENTS = 1000;

bool is_fragment_type(const std::string& type) {
  return type == "text" || type == "emote" || type == "cheermote" || type == "mention";
}

std::vector<ChatFragment> fragments_member(const Json& msg) {
  std::vector<ChatFragment> fragments;
  const auto it = msg.find("fragments");
  if (it == msg.end() || !it->is_array()) return fragments;
  for (const Json& entry : *it) {
    if (fragments.size() == MAX_FRAGMENTS) break;
    if (!entry.is_object()) continue;
    auto text = text_member(entry, "text");
    if (!text) continue;
    std::string type = text_member(entry, "type").value_or("text");
    if (!is_fragment_type(type)) type = "text";
    fragments.push_back({std::move(type), std::move(*text)});
  }
  return fragments;
}

template <typename T>
void put(Json& out, const char* name, const std::optional<T>& value) {
  if (value) out[name] = *value;
}

}  // namespace

bool is_event_kind(std::string_view kind) {
  return std::ranges::any_of(_EVENT_KINDS, [&](const char* k) { return kind == k; });
}

std::optional<ViewerEvent> event_from_message(const Json& msg) {
  if (!msg.is_object()) return std::nullopt;
  const auto kind = text_member(msg, "kind");
  if (!kind || !is_event_kind(*kind)) return std::nullopt;
  ViewerEvent event;
  event.kind = *kind;
  event.user = text_member(msg, "user").value_or("");
  event.message = text_member(msg, "message");
  event.bits = int_member(msg, "bits");
  event.reward = text_member(msg, "reward");
  event.months = int_member(msg, "months");
  event.tier = text_member(msg, "tier");
  event.action = text_member(msg, "action");
  event.reward_id = text_member(msg, "reward_id");
  event.redemption_id = text_member(msg, "redemption_id");
  event.alert_id = int_member(msg, "alert_id");
  event.amount = text_member(msg, "amount");
  event.currency = text_member(msg, "currency");
  event.amount_micros = int_member(msg, "amount_micros");
  event.user_login = text_member(msg, "user_login");
  event.user_id = text_member(msg, "user_id");
  event.message_id = text_member(msg, "message_id");
  event.fragments = fragments_member(msg);
  return event;
}

Json event_to_json(const ViewerEvent& event) {
  Json out = Json::object();
  out["kind"] = event.kind;
  out["provider"] = event.provider;
  out["user"] = event.user;
  put(out, "message", event.message);
  put(out, "bits", event.bits);
  put(out, "reward", event.reward);
  put(out, "months", event.months);
  put(out, "tier", event.tier);
  put(out, "action", event.action);
  put(out, "reward_id", event.reward_id);
  put(out, "redemption_id", event.redemption_id);
  put(out, "alert_id", event.alert_id);
  put(out, "amount", event.amount);
  put(out, "currency", event.currency);
  put(out, "amount_micros", event.amount_micros);
  put(out, "user_login", event.user_login);
  put(out, "user_id", event.user_id);
  put(out, "message_id", event.message_id);
  if (!event.fragments.empty()) {
    Json fragments = Json::array();
    for (const ChatFragment& f : event.fragments) {
      fragments.push_back(Json{{"type", f.type}, {"text", f.text}});
    }
    out["fragments"] = std::move(fragments);
  }
  return out;
}

std::optional<std::string> sample_message(std::string_view kind) {
  static constexpr std::pair<std::string_view, const char*> SAMPLE_MESSAGES[] = {
      {"chat", "Hi! This is a test message from chat."},
      {"redemption", "I just redeemed a reward."},
      {"cheer", "Thanks for the great stream!"},
      {"sub", "Happy to be a subscriber!"},
      {"superchat", "Love the stream!"},
      {"member", "Glad to support the channel!"},
  };
  for (const auto& [k, text] : SAMPLE_MESSAGES) {
    if (k == kind) return text;
  }
  return std::nullopt;
}

ViewerEvent sample_event(std::string_view kind, std::optional<std::string> message) {
  if (!is_event_kind(kind)) throw Error("unknown event kind: " + std::string(kind));
  ViewerEvent event;
  event.kind = std::string(kind);
  event.user = "TestViewer";
  event.message = message ? std::move(message) : sample_message(kind);
  if (kind == "redemption") {
    event.reward = "TTS Alert";
  } else if (kind == "cheer" || kind == "extension") {
    event.bits = 100;
  } else if (kind == "sub") {
    event.months = 3;
    event.tier = "1000";
  } else if (kind == "superchat") {
    event.amount = "$5.00";
    event.currency = "USD";
    event.amount_micros = 5'000'000;
    event.tier = "3";
  } else if (kind == "member") {
    event.tier = "Gold";
    event.months = 6;
  }
  return event;
}

}  // namespace lirra::stream
