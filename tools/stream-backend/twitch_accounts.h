#pragma once

#include <string>
#include <vector>

#include "backend_store.h"
#include "linked_tokens.h"
#include "twitch_api.h"

// The Twitch tokens of the signed-in channels (see LinkedTokens), validated as Twitch asks; a
// token Twitch says it no longer knows is refreshed, and a refused refresh marks the channel.
namespace lirra::backend {

// The scopes the features need, in the order the sign-in asks for them.
const std::vector<std::string>& twitch_scopes();

class TwitchAccounts : public LinkedTokens {
 public:
  TwitchAccounts(BackendStore& store, const TwitchApi& api, SignInNeeded on_sign_in_needed);

  // Asks Twitch whether the channel's token still holds; a token Twitch no longer knows is
  // refreshed, and a failed refresh marks the sign-in as needed. False when it is.
  bool validate(const Channel& channel);

  std::vector<std::string> missing_scopes(const Channel& channel) {
    return LinkedTokens::missing_scopes(channel, twitch_scopes());
  }

  void link(const Channel& channel, const TwitchUser& user, const TokenGrant& grant) {
    LinkedTokens::link(channel, user.id, grant);
  }

 private:
  const TwitchApi& api_;
};

}  // namespace lirra::backend
