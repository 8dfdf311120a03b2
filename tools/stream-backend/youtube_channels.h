#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend_store.h"
#include "channel_sessions.h"
#include "google_api.h"
#include "linked_tokens.h"
#include "provider_link.h"
#include "youtube_live_chat.h"
#include "youtube_quota.h"

// Everything the service does with YouTube for its channels: the Google sign-in, one live-chat
// reader per channel while the channel has an open app stream, and chat out through
// liveChatMessages.insert. Errors are GoogleError; the routes turn them into replies.
namespace lirra::backend {

// The channel has no live chat to post to right now (GoogleError reason "noLiveChat").
inline constexpr const char* NO_LIVE_CHAT = "noLiveChat";

class YouTubeChannels : public ProviderLink {
 public:
  YouTubeChannels(BackendStore& store, GoogleConfig config, LinkHooks hooks,
                  LiveChatOptions chat_options = {},
                  RetryPolicy policy = GoogleApi::google_retry_policy());
  YouTubeChannels(const YouTubeChannels&) = delete;
  YouTubeChannels& operator=(const YouTubeChannels&) = delete;

  std::string sign_in_address(const std::string& pair_id, const std::string& redirect_uri) override;
  // The channel's login is its handle ("@name"), or its channel id when it has none: both are
  // unique, unlike titles.
  Channel complete_sign_in(const std::string& code, const std::string& redirect_uri) override;

  bool linked(const Channel& channel) override;
  std::vector<std::string> missing_scopes(const Channel& channel) override;
  // Posts to the live chat being read, or to the active broadcast's chat; throws GoogleError
  // NO_LIVE_CHAT when no broadcast is live.
  void send_chat(const Channel& channel, const std::string& message) override;
  void forget(const Channel& channel) override;

  void stream_opened(const Channel& channel) override;
  void stream_closed(const Channel& channel) override;
  std::size_t session_count() { return sessions_.running(); }

 private:
  std::string active_chat(const Channel& channel);

  BackendStore& store_;
  QuotaBudget quota_;
  GoogleApi api_;
  LinkHooks hooks_;
  const LiveChatOptions chat_options_;
  LinkedTokens tokens_;
  // Last: its sessions use the members above.
  ChannelSessions<LiveChatSession> sessions_{[](LiveChatSession& session) { session.stop(); }};
};

}  // namespace lirra::backend
