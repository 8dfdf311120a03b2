#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend_store.h"
#include "channel_sessions.h"
#include "eventsub_session.h"
#include "twitch_accounts.h"
#include "twitch_api.h"
#include "twitch_link.h"

// Everything the service does with Twitch for its channels: the sign-in, the managed rewards,
// redemptions and chat through Helix, and one EventSub session per channel while the channel
// has an open app stream (ended without deleting subscriptions when the service stops). Errors
// are TwitchError; the routes turn them into replies.
namespace lirra::backend {

class TwitchChannels : public TwitchLink {
 public:
  TwitchChannels(BackendStore& store, TwitchConfig config, TwitchLinkHooks hooks,
                 TwitchApiOptions api_options = {}, EventSubOptions eventsub_options = {});
  TwitchChannels(const TwitchChannels&) = delete;
  TwitchChannels& operator=(const TwitchChannels&) = delete;

  // Where the browser goes to sign in for this pairing (a fresh single-use state).
  std::string sign_in_address(const std::string& pair_id, const std::string& redirect_uri) override;
  // Exchanges the code and records the account; the channel it belongs to.
  Channel complete_sign_in(const std::string& code, const std::string& redirect_uri) override;

  // True when the channel signed in at Twitch (a development channel did not).
  bool linked(const Channel& channel) override;
  std::vector<std::string> missing_scopes(const Channel& channel) override;
  // Validates every linked channel's token (at start and hourly, as Twitch requires).
  void validate_all() override;

  std::vector<Reward> rewards(const Channel& channel) override;
  Reward create_reward(const Channel& channel, Reward reward) override;
  // `changed` holds the Twitch members that changed ("title", "cost", "prompt", "is_enabled").
  Reward update_reward(const Channel& channel, const Reward& reward, const Json& changed) override;
  void delete_reward(const Channel& channel, const std::string& id) override;
  int set_rewards_enabled(const Channel& channel, bool enabled) override;
  void settle_redemption(const Channel& channel, const std::string& reward_id,
                         const std::string& redemption_id, const std::string& status) override;
  void send_chat(const Channel& channel, const std::string& message) override;
  // Revokes the channel's tokens at Twitch (best effort) and ends its session.
  void forget(const Channel& channel) override;

  // App streams of the channel opening and closing: the first opens the EventSub session, the
  // last closes it and deletes its subscriptions.
  void stream_opened(const Channel& channel) override;
  void stream_closed(const Channel& channel) override;
  std::size_t session_count();

 private:
  Json helix(const Channel& channel, const std::string& method, const std::string& path,
             const Json& body = nullptr);
  std::string broadcaster_query(const Channel& channel);

  BackendStore& store_;
  TwitchApi api_;
  TwitchLinkHooks hooks_;
  const EventSubOptions eventsub_options_;
  TwitchAccounts accounts_;
  // Last: its sessions use the members above.
  ChannelSessions<EventSubSession> sessions_{[](EventSubSession& session) { session.stop(false); }};
};

}  // namespace lirra::backend
