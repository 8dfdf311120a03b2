#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// EventSub notifications as the app's stream frames: chat, cheer, redemption, sub and follow
// events, and "moderation" control frames for deleted messages, cleared users and bans.
namespace lirra::backend {

// One subscription the service holds for a channel.
struct EventSubType {
  const char* type;
  const char* version;
  const char* scope;  // the scope Twitch requires for it
};

// Every subscription type and version the service subscribes to and reads.
const std::vector<EventSubType>& eventsub_types();

// The subscription's condition for the broadcaster (who is also the reading user and moderator).
Json eventsub_condition(std::string_view type, const std::string& broadcaster_id);

// A reward this service manages: what its redemptions carry besides the title.
struct ManagedReward {
  std::string action;
};
using ManagedRewardLookup = std::function<std::optional<ManagedReward>(const std::string& id)>;

// The frame for one notification, or why it is skipped (`skipped` then says so in words).
struct MappedNotification {
  std::optional<Json> frame;
  std::string skipped;
};

MappedNotification frame_from_notification(std::string_view type, std::string_view version,
                                           const Json& event, const ManagedRewardLookup& managed);

}  // namespace lirra::backend
