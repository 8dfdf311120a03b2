#include "linked_tokens.h"

#include <algorithm>
#include <chrono>

namespace lirra::backend {

namespace {

// Refreshed when less than this is left, so no call goes out on a token about to lapse.
constexpr double REFRESH_AHEAD_S = 300;

}  // namespace

LinkedTokens::LinkedTokens(BackendStore& store, Provider provider, SignInNeeded on_sign_in_needed)
    : store_(store),
      provider_(std::move(provider)),
      on_sign_in_needed_(std::move(on_sign_in_needed)) {}

std::shared_ptr<std::mutex> LinkedTokens::lock_for(const Channel& channel) {
  const std::lock_guard lock(locks_mutex_);
  auto& slot = locks_[channel.service + "/" + channel.login];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void LinkedTokens::gone() const {
  if (provider_.throw_sign_in_gone) provider_.throw_sign_in_gone();
  throw ProviderError(401, "the sign-in expired or was revoked", true);
}

void LinkedTokens::sign_in_needed(const Channel& channel) {
  store_.mark_sign_in_needed(channel);
  if (on_sign_in_needed_) on_sign_in_needed_(channel);
}

LinkedAccount LinkedTokens::refresh(const Channel& channel, const LinkedAccount& stale) {
  TokenGrant grant;
  try {
    grant = provider_.refresh(stale.refresh_token);
  } catch (const ProviderError& e) {
    if (e.sign_in_gone()) sign_in_needed(channel);
    throw;
  }
  LinkedAccount account = stale;
  account.access_token = grant.access_token;
  // A provider may hand out a new refresh token; the old one then stops working.
  if (!grant.refresh_token.empty()) account.refresh_token = grant.refresh_token;
  if (!grant.scopes.empty()) account.scopes = grant.scopes;
  account.expires_at = grant_expiry(grant);
  store_.put_account(channel, account);
  return account;
}

LinkedAccount LinkedTokens::fresh_account(const Channel& channel) {
  auto account = store_.account(channel);
  if (!account || account->needs_sign_in) gone();
  if (account->expires_at > 0 && account->expires_at - now_seconds() < REFRESH_AHEAD_S) {
    return refresh(channel, *account);
  }
  return *account;
}

Json LinkedTokens::with_token(const Channel& channel,
                              const std::function<Json(const LinkedAccount&)>& call) {
  const auto lock = lock_for(channel);
  LinkedAccount account;
  {
    const std::lock_guard guard(*lock);
    account = fresh_account(channel);
  }
  try {
    return call(account);
  } catch (const ProviderError& e) {
    if (e.sign_in_gone() || e.status() != 401) throw;
  }
  {
    const std::lock_guard guard(*lock);
    // Another call may have refreshed meanwhile: use its token rather than refresh again.
    auto current = store_.account(channel);
    if (!current || current->needs_sign_in) gone();
    account = current->access_token != account.access_token ? *current : refresh(channel, *current);
  }
  return call(account);
}

std::vector<std::string> LinkedTokens::missing_scopes(const Channel& channel,
                                                      const std::vector<std::string>& required) {
  const auto account = store_.account(channel);
  if (!account) return {};
  if (account->needs_sign_in) return required;
  std::vector<std::string> missing;
  for (const auto& scope : required) {
    if (std::ranges::find(account->scopes, scope) == account->scopes.end()) {
      missing.push_back(scope);
    }
  }
  return missing;
}

void LinkedTokens::link(const Channel& channel, const std::string& user_id,
                        const TokenGrant& grant) {
  const auto lock = lock_for(channel);
  const std::lock_guard guard(*lock);
  store_.put_account(channel, LinkedAccount{user_id, grant.scopes, grant.access_token,
                                            grant.refresh_token, grant_expiry(grant), false});
}

}  // namespace lirra::backend
