#pragma once

#include <optional>
#include <string>

#include "base/json.h"

// A moderator's action on the stream, as the backend relays it: a deleted chat message, a
// viewer's messages cleared, a viewer banned. It is a control frame, not a viewer event.
namespace lirra::stream {

struct ModerationAction {
  std::string action;  // "delete", "clear_user" or "ban"
  std::optional<std::string> message_id;
  std::optional<std::string> user_login;

  bool operator==(const ModerationAction&) const = default;
};

// A frame of kind "moderation" with a known action; nullopt for anything else. Members of the
// wrong type count as absent.
std::optional<ModerationAction> moderation_from_message(const Json& msg);

}  // namespace lirra::stream
