#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend_store.h"
#include "provider_http.h"

// The provider tokens of the signed-in channels of one provider (Twitch or Google), kept in the
// one sealed token store: handed out fresh (refreshed shortly before they expire and after any
// 401), and marked as needing a new sign-in when a refresh is refused.
namespace lirra::backend {

class LinkedTokens {
 public:
  struct Provider {
    // Exchanges a refresh token; throws a ProviderError whose sign_in_gone() is true when the
    // provider refused the grant.
    std::function<TokenGrant(const std::string& refresh_token)> refresh;
    // Throws the provider's own "sign in again" error.
    std::function<void()> throw_sign_in_gone;
  };
  using SignInNeeded = std::function<void(const Channel&)>;

  LinkedTokens(BackendStore& store, Provider provider, SignInNeeded on_sign_in_needed);

  // The linked account, or nullopt for a channel without a sign-in (development pairing).
  std::optional<LinkedAccount> account(const Channel& channel) { return store_.account(channel); }

  // Runs `call` with a fresh token; after a 401 the token is refreshed and the call runs once
  // more. Throws the provider's sign-in error when the sign-in is gone, or the call's error.
  Json with_token(const Channel& channel, const std::function<Json(const LinkedAccount&)>& call);

  // Required scopes the channel's sign-in lacks; every one of them when it must sign in again.
  std::vector<std::string> missing_scopes(const Channel& channel,
                                          const std::vector<std::string>& required);

  // Records the outcome of a sign-in (clears a "needs sign-in" mark).
  void link(const Channel& channel, const std::string& user_id, const TokenGrant& grant);

 protected:
  // The account after a refresh; marks the channel and throws when the provider refuses it.
  // The caller holds the channel's lock.
  LinkedAccount refresh(const Channel& channel, const LinkedAccount& stale);
  std::shared_ptr<std::mutex> lock_for(const Channel& channel);

  BackendStore& store_;

 private:
  LinkedAccount fresh_account(const Channel& channel);
  void sign_in_needed(const Channel& channel);
  [[noreturn]] void gone() const;

  const Provider provider_;
  const SignInNeeded on_sign_in_needed_;
  std::mutex locks_mutex_;
  // One per channel: one refresh at a time.
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace lirra::backend
