#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend_store.h"
#include "twitch_api.h"

// What the routes ask of Twitch for a channel. The service holds one when a Twitch application
// is configured; TwitchChannels is the real one. Errors are TwitchError.
namespace lirra::backend {

struct TwitchLinkHooks {
  // A frame for every open stream of the channel.
  std::function<void(const Channel&, const std::string& frame)> relay;
  // The channel must sign in again (its open streams get a new hello frame).
  std::function<void(const Channel&)> sign_in_needed;
};

class TwitchLink {
 public:
  virtual ~TwitchLink() = default;

  // Where the browser goes to sign in for this pairing (a fresh single-use state).
  virtual std::string sign_in_address(const std::string& pair_id,
                                      const std::string& redirect_uri) = 0;
  // Exchanges the code and records the account; the channel it belongs to.
  virtual Channel complete_sign_in(const std::string& code, const std::string& redirect_uri) = 0;

  // True when the channel signed in at Twitch (a development channel did not).
  virtual bool linked(const Channel& channel) = 0;
  virtual std::vector<std::string> missing_scopes(const Channel& channel) = 0;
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
  virtual void send_chat(const Channel& channel, const std::string& message) = 0;
  // Revokes the channel's tokens at Twitch (best effort) and ends its session.
  virtual void forget(const Channel& channel) = 0;

  // App streams of the channel opening and closing: the first opens the EventSub session, the
  // last closes it and deletes its subscriptions.
  virtual void stream_opened(const Channel& channel) = 0;
  virtual void stream_closed(const Channel& channel) = 0;
};

using TwitchLinkFactory =
    std::function<std::unique_ptr<TwitchLink>(BackendStore& store, TwitchLinkHooks hooks)>;

}  // namespace lirra::backend
