#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend_store.h"
#include "eventsub_session.h"
#include "twitch_accounts.h"
#include "twitch_api.h"

// Everything the service does with Twitch for its channels: the sign-in, the managed rewards,
// redemptions and chat through Helix, and one EventSub session per channel while the channel
// has an open app stream. Errors are TwitchError; the routes turn them into replies.
namespace lirra::backend {

struct TwitchChannelsHooks {
  // A frame for every open stream of the channel.
  std::function<void(const Channel&, const std::string& frame)> relay;
  // The channel must sign in again (its open streams get a new hello frame).
  std::function<void(const Channel&)> sign_in_needed;
};

class TwitchChannels {
 public:
  TwitchChannels(BackendStore& store, TwitchConfig config, TwitchChannelsHooks hooks,
                 TwitchApiOptions api_options = {}, EventSubOptions eventsub_options = {});
  ~TwitchChannels();  // ends every session without deleting its subscriptions
  TwitchChannels(const TwitchChannels&) = delete;
  TwitchChannels& operator=(const TwitchChannels&) = delete;

  // Where the browser goes to sign in for this pairing (a fresh single-use state).
  std::string sign_in_address(const std::string& pair_id, const std::string& redirect_uri);
  // Exchanges the code and records the account; the channel it belongs to.
  Channel complete_sign_in(const std::string& code, const std::string& redirect_uri);

  // True when the channel signed in at Twitch (a development channel did not).
  bool linked(const Channel& channel);
  std::vector<std::string> missing_scopes(const Channel& channel);
  // Validates every linked channel's token (at start and hourly, as Twitch requires).
  void validate_all();

  std::vector<Reward> rewards(const Channel& channel);
  Reward create_reward(const Channel& channel, Reward reward);
  // `changed` holds the Twitch members that changed ("title", "cost", "prompt", "is_enabled").
  Reward update_reward(const Channel& channel, const Reward& reward, const Json& changed);
  void delete_reward(const Channel& channel, const std::string& id);
  int set_rewards_enabled(const Channel& channel, bool enabled);
  void settle_redemption(const Channel& channel, const std::string& reward_id,
                         const std::string& redemption_id, const std::string& status);
  void send_chat(const Channel& channel, const std::string& message);
  // Revokes the channel's tokens at Twitch (best effort) and ends its session.
  void forget(const Channel& channel);

  // App streams of the channel opening and closing: the first opens the EventSub session, the
  // last closes it and deletes its subscriptions.
  void stream_opened(const Channel& channel);
  void stream_closed(const Channel& channel);
  std::size_t session_count();

 private:
  Json helix(const Channel& channel, const std::string& method, const std::string& path,
             const Json& body = nullptr);
  std::string broadcaster_query(const Channel& channel);
  void end_session(const Channel& channel, bool delete_subscriptions);
  void reap_finished();

  BackendStore& store_;
  TwitchApi api_;
  TwitchChannelsHooks hooks_;
  const EventSubOptions eventsub_options_;
  TwitchAccounts accounts_;

  std::mutex sessions_mutex_;
  struct Live {
    std::size_t streams = 0;
    std::unique_ptr<EventSubSession> session;
  };
  std::map<std::string, Live> live_;  // by "service/login"
  std::vector<std::unique_ptr<EventSubSession>> ending_;
};

}  // namespace lirra::backend
