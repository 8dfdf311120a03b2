#include "eventsub_frames.h"

#include <algorithm>

#include "frame_fields.h"
#include "stream/actions.h"

namespace lirra::backend {

namespace {

// Viewer text is capped before it is relayed: Twitch's own limits are far below these.
constexpr std::size_t MAX_TEXT_BYTES = 8u << 10;
constexpr std::size_t MAX_FRAGMENTS = 200;

std::string text_at(const Json& parent, const char* name) {
  const std::string& text = string_at(parent, name);
  return text.size() > MAX_TEXT_BYTES ? text.substr(0, MAX_TEXT_BYTES) : text;
}

long long int_at(const Json& parent, const char* name) {
  const auto it = parent.find(name);
  if (it == parent.end() || !it->is_number_integer()) {
    throw MissingField{std::string(name) + " missing"};
  }
  return it->get<long long>();
}

bool flag_at(const Json& parent, const char* name) {
  const auto it = parent.find(name);
  return it != parent.end() && it->is_boolean() && it->get<bool>();
}

bool present(const Json& parent, const char* name) {
  const auto it = parent.find(name);
  return it != parent.end() && !it->is_null();
}

// The viewer's display name, login and id under a prefix ("chatter_", "user_", "target_").
void put_viewer(Json& frame, const Json& event, const std::string& prefix) {
  frame["user"] = text_at(event, (prefix + "user_name").c_str());
  frame["user_login"] = text_at(event, (prefix + "user_login").c_str());
  frame["user_id"] = text_at(event, (prefix + "user_id").c_str());
}

void put_anonymous_viewer(Json& frame, const Json& event, const char* anonymous_name) {
  if (flag_at(event, "is_anonymous")) {
    frame["user"] = anonymous_name;
    return;
  }
  put_viewer(frame, event, "");
}

Json fragments_of(const Json& message) {
  Json out = Json::array();
  const auto it = message.find("fragments");
  if (it == message.end() || !it->is_array()) return out;
  for (const auto& fragment : *it) {
    if (out.size() >= MAX_FRAGMENTS || !fragment.is_object()) break;
    const auto type = fragment.find("type");
    const auto text = fragment.find("text");
    if (type == fragment.end() || !type->is_string() || text == fragment.end() ||
        !text->is_string()) {
      continue;
    }
    const std::string& kind = type->get_ref<const std::string&>();
    const bool known =
        kind == "text" || kind == "emote" || kind == "cheermote" || kind == "mention";
    out.push_back({{"type", known ? kind : "text"}, {"text", text_at(fragment, "text")}});
  }
  return out;
}

std::optional<Json> chat_frame(const Json& event) {
  // A cheer or a reward's message also arrives as its own notification: read it once, there.
  if (present(event, "cheer") || present(event, "channel_points_custom_reward_id")) {
    return std::nullopt;
  }
  const Json& message = object_at(event, "message");
  Json frame{{"kind", "chat"}};
  put_viewer(frame, event, "chatter_");
  frame["message"] = text_at(message, "text");
  frame["message_id"] = text_at(event, "message_id");
  frame["fragments"] = fragments_of(message);
  return frame;
}

Json cheer_frame(const Json& event) {
  Json frame{{"kind", "cheer"}};
  put_anonymous_viewer(frame, event, "Anonymous");
  frame["bits"] = int_at(event, "bits");
  frame["message"] = text_at(event, "message");
  return frame;
}

Json redemption_frame(const Json& event, const ManagedRewardLookup& managed) {
  const Json& reward = object_at(event, "reward");
  const std::string reward_id = text_at(reward, "id");
  const auto ours = managed ? managed(reward_id) : std::nullopt;
  Json frame{{"kind", "redemption"}};
  put_viewer(frame, event, "");
  // Our rewards carry the "LirraTTS: " prefix on Twitch; the title read aloud goes without it.
  const std::string title = text_at(reward, "title");
  frame["reward"] = ours ? stream::strip_prefix(title) : title;
  const std::string input = text_at(event, "user_input");
  if (!input.empty()) frame["message"] = input;
  if (ours) {
    frame["action"] = ours->action;
    frame["reward_id"] = reward_id;
    frame["redemption_id"] = text_at(event, "id");
  }
  return frame;
}

std::optional<Json> subscribe_frame(const Json& event) {
  // A gifted sub is read once, from the gifter's channel.subscription.gift.
  if (flag_at(event, "is_gift")) return std::nullopt;
  Json frame{{"kind", "sub"}};
  put_viewer(frame, event, "");
  frame["months"] = 1;
  frame["tier"] = text_at(event, "tier");
  return frame;
}

Json resub_frame(const Json& event) {
  Json frame{{"kind", "sub"}};
  put_viewer(frame, event, "");
  frame["months"] = int_at(event, "cumulative_months");
  frame["tier"] = text_at(event, "tier");
  frame["message"] = text_at(object_at(event, "message"), "text");
  return frame;
}

// A gift reads "gifted 5 tier 1 subs to the community" as its message; it has no months.
Json gift_frame(const Json& event) {
  Json frame{{"kind", "sub"}};
  put_anonymous_viewer(frame, event, "An anonymous gifter");
  const long long total = int_at(event, "total");
  const std::string tier = text_at(event, "tier");
  const std::string tier_label = tier == "1000"   ? "1"
                                 : tier == "2000" ? "2"
                                 : tier == "3000" ? "3"
                                                  : tier;
  frame["tier"] = tier;
  frame["message"] = "gifted " + (total == 1 ? std::string("a") : std::to_string(total)) +
                     " tier " + tier_label + (total == 1 ? " sub" : " subs") + " to the community";
  return frame;
}

Json follow_frame(const Json& event) {
  Json frame{{"kind", "follow"}};
  put_viewer(frame, event, "");
  return frame;
}

Json moderation_frame(const char* action, const Json& event, const char* prefix) {
  const std::string p = prefix;
  Json frame{{"kind", "moderation"}, {"action", action}};
  if (std::string_view(action) == "delete") frame["message_id"] = text_at(event, "message_id");
  frame["user_login"] = text_at(event, (p + "user_login").c_str());
  frame["user_id"] = text_at(event, (p + "user_id").c_str());
  return frame;
}

}  // namespace

const std::vector<EventSubType>& eventsub_types() {
  static const std::vector<EventSubType> TYPES{
      {"channel.chat.message", "1", "user:read:chat"},
      {"channel.cheer", "1", "bits:read"},
      {"channel.channel_points_custom_reward_redemption.add", "1", "channel:read:redemptions"},
      {"channel.subscribe", "1", "channel:read:subscriptions"},
      {"channel.subscription.message", "1", "channel:read:subscriptions"},
      {"channel.subscription.gift", "1", "channel:read:subscriptions"},
      {"channel.follow", "2", "moderator:read:followers"},
      {"channel.chat.message_delete", "1", "user:read:chat"},
      {"channel.chat.clear_user_messages", "1", "user:read:chat"},
      {"channel.ban", "1", "channel:moderate"},
  };
  return TYPES;
}

Json eventsub_condition(std::string_view type, const std::string& broadcaster_id) {
  Json condition{{"broadcaster_user_id", broadcaster_id}};
  if (type == "channel.follow") condition["moderator_user_id"] = broadcaster_id;
  if (type.starts_with("channel.chat.")) condition["user_id"] = broadcaster_id;
  return condition;
}

MappedNotification frame_from_notification(std::string_view type, std::string_view version,
                                           const Json& event, const ManagedRewardLookup& managed) {
  const auto known = std::ranges::find_if(eventsub_types(), [&](const EventSubType& t) {
    return type == t.type && version == t.version;
  });
  const std::string name = std::string(type) + " v" + std::string(version);
  if (known == eventsub_types().end()) return {std::nullopt, "unknown type " + name};
  if (!event.is_object()) return {std::nullopt, name + ": event missing"};
  try {
    std::optional<Json> frame;
    if (type == "channel.chat.message") {
      frame = chat_frame(event);
    } else if (type == "channel.cheer") {
      frame = cheer_frame(event);
    } else if (type == "channel.channel_points_custom_reward_redemption.add") {
      frame = redemption_frame(event, managed);
    } else if (type == "channel.subscribe") {
      frame = subscribe_frame(event);
    } else if (type == "channel.subscription.message") {
      frame = resub_frame(event);
    } else if (type == "channel.subscription.gift") {
      frame = gift_frame(event);
    } else if (type == "channel.follow") {
      frame = follow_frame(event);
    } else if (type == "channel.chat.message_delete") {
      frame = moderation_frame("delete", event, "target_");
    } else if (type == "channel.chat.clear_user_messages") {
      frame = moderation_frame("clear_user", event, "target_");
    } else {
      frame = moderation_frame("ban", event, "");
    }
    if (!frame) return {std::nullopt, name + ": read from another notification"};
    return {std::move(frame), ""};
  } catch (const MissingField& m) {
    return {std::nullopt, name + ": " + m.what};
  }
}

}  // namespace lirra::backend
