#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// The record every live-stream event becomes, and the canned events behind the Test buttons.
namespace lirra::stream {

// The eight event kinds, in the order the panels list them.
inline constexpr std::array<const char*, 8> _EVENT_KINDS{
    "chat", "redemption", "cheer", "sub", "follow", "extension", "superchat", "member"};

bool is_event_kind(std::string_view kind);

// One piece of a chat message as the service split it: "text", "emote", "cheermote" or
// "mention". The pieces' texts joined give the message.
struct ChatFragment {
  std::string type;
  std::string text;

  bool operator==(const ChatFragment&) const = default;
};

struct ViewerEvent {
  std::string kind;
  std::string provider = "twitch";  // stamped by the router, never read from the stream
  std::string user;
  std::optional<std::string> message;
  std::optional<std::int64_t> bits;
  std::optional<std::string> reward;
  std::optional<std::int64_t> months;
  std::optional<std::string> tier;
  std::optional<std::string> action;
  std::optional<std::string> reward_id;
  std::optional<std::string> redemption_id;
  std::optional<std::int64_t> alert_id;
  std::optional<std::string> amount;
  std::optional<std::string> currency;
  std::optional<std::int64_t> amount_micros;
  std::optional<std::string> user_login;  // the viewer's login; YouTube: the author's channel id
  std::optional<std::string> user_id;
  std::optional<std::string> message_id;  // the service's id of a chat message
  std::vector<ChatFragment> fragments;    // empty when the frame carries none

  bool operator==(const ViewerEvent&) const = default;
};

// A stream message as an event; nullopt for control frames ("hello", "ping") and unknown kinds.
// Members of the wrong type count as absent. Of "fragments", entries that are not objects with a
// text are skipped and a type other than the four known ones reads as "text".
std::optional<ViewerEvent> event_from_message(const Json& msg);

// The event's members in stream form (absent fields left out), plus "provider".
Json event_to_json(const ViewerEvent& event);

// Sample messages by kind; follow and extension have none.
std::optional<std::string> sample_message(std::string_view kind);

// A canned event of `kind` from "TestViewer". Throws lirra::Error for a kind outside the eight.
ViewerEvent sample_event(std::string_view kind, std::optional<std::string> message = std::nullopt);

}  // namespace lirra::stream
