#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend_store.h"
#include "provider_link.h"
#include "twitch_api.h"

// What the routes ask of Twitch beyond every provider's part: token validation, managed rewards
// and redemptions. The service holds one when a Twitch application is configured;
// TwitchChannels is the real one. Errors are TwitchError.
namespace lirra::backend {

using TwitchLinkHooks = LinkHooks;

class TwitchLink : public ProviderLink {
 public:
  // Validates every linked channel's token (at start and hourly, as Twitch requires).
  virtual void validate_all() = 0;

  virtual std::vector<Reward> rewards(const Channel& channel) = 0;
  virtual Reward create_reward(const Channel& channel, Reward reward) = 0;
  // `changed` holds the Twitch members that changed ("title", "cost", "prompt", "is_enabled").
  virtual Reward update_reward(const Channel& channel, const Reward& reward,
                               const Json& changed) = 0;
  virtual void delete_reward(const Channel& channel, const std::string& id) = 0;
  virtual int set_rewards_enabled(const Channel& channel, bool enabled) = 0;
  virtual void settle_redemption(const Channel& channel, const std::string& reward_id,
                                 const std::string& redemption_id, const std::string& status) = 0;
};

using TwitchLinkFactory =
    std::function<std::unique_ptr<TwitchLink>(BackendStore& store, TwitchLinkHooks hooks)>;

}  // namespace lirra::backend
