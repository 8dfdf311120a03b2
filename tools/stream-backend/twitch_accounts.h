#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend_store.h"
#include "twitch_api.h"

// The Twitch tokens of the signed-in channels: handed out fresh (refreshed shortly before they
// expire and after any 401), validated as Twitch asks, and marked as needing a new sign-in when a
// refresh fails or Twitch says they were revoked.
namespace lirra::backend {

// The scopes the features need, in the order the sign-in asks for them.
const std::vector<std::string>& twitch_scopes();

class TwitchAccounts {
 public:
  using SignInNeeded = std::function<void(const Channel&)>;

  TwitchAccounts(BackendStore& store, const TwitchApi& api, SignInNeeded on_sign_in_needed);

  // The linked account, or nullopt for a channel without a Twitch sign-in (development pairing).
  std::optional<LinkedAccount> account(const Channel& channel) { return store_.account(channel); }

  // Runs `call` with a fresh token; after a 401 the token is refreshed and the call runs once
  // more. Throws TwitchSignInNeeded when the sign-in is gone, or the call's TwitchError.
  Json with_token(const Channel& channel, const std::function<Json(const LinkedAccount&)>& call);

  // Asks Twitch whether the channel's token still holds; a token Twitch no longer knows is
  // refreshed, and a failed refresh marks the sign-in as needed. False when it is.
  bool validate(const Channel& channel);

  // Required scopes the channel's sign-in lacks; every one of them when it must sign in again.
  std::vector<std::string> missing_scopes(const Channel& channel);

  // Records the outcome of a sign-in (clears a "needs sign-in" mark).
  void link(const Channel& channel, const TwitchUser& user, const TokenGrant& grant);

 private:
  // The account after a refresh; marks and throws TwitchSignInNeeded when it fails.
  LinkedAccount refresh(const Channel& channel, const LinkedAccount& stale);
  LinkedAccount fresh_account(const Channel& channel);
  void sign_in_needed(const Channel& channel);
  std::shared_ptr<std::mutex> lock_for(const Channel& channel);

  BackendStore& store_;
  const TwitchApi& api_;
  const SignInNeeded on_sign_in_needed_;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>>
      locks_;  // one per channel: one refresh at a time
};

}  // namespace lirra::backend
