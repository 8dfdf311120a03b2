#include "twitch_accounts.h"

#include <algorithm>
#include <chrono>

namespace lirra::backend {

namespace {

// Refreshed when less than this is left, so no call goes out on a token about to lapse.
constexpr double REFRESH_AHEAD_S = 300;

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double expiry(const TokenGrant& grant) {
  // Twitch may leave expires_in out; such a token is refreshed after its first 401.
  return grant.expires_in > 0 ? now_seconds() + static_cast<double>(grant.expires_in) : 0;
}

}  // namespace

const std::vector<std::string>& twitch_scopes() {
  static const std::vector<std::string> SCOPES{
      "user:read:chat",              // channel.chat.message, message_delete, clear_user_messages
      "user:write:chat",             // Send Chat Message (cooldown notices)
      "channel:read:redemptions",    // redemption notifications
      "channel:manage:redemptions",  // managed rewards, fulfil or refund redemptions
      "bits:read",                   // channel.cheer
      "channel:read:subscriptions",  // subscribe, subscription message, gift
      "moderator:read:followers",    // channel.follow version 2
      "channel:moderate",            // channel.ban
  };
  return SCOPES;
}

TwitchAccounts::TwitchAccounts(BackendStore& store, const TwitchApi& api,
                               SignInNeeded on_sign_in_needed)
    : store_(store), api_(api), on_sign_in_needed_(std::move(on_sign_in_needed)) {}

std::shared_ptr<std::mutex> TwitchAccounts::lock_for(const Channel& channel) {
  const std::lock_guard lock(locks_mutex_);
  auto& slot = locks_[channel.service + "/" + channel.login];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void TwitchAccounts::sign_in_needed(const Channel& channel) {
  store_.mark_sign_in_needed(channel);
  if (on_sign_in_needed_) on_sign_in_needed_(channel);
}

LinkedAccount TwitchAccounts::refresh(const Channel& channel, const LinkedAccount& stale) {
  TokenGrant grant;
  try {
    grant = api_.refresh(stale.refresh_token);
  } catch (const TwitchSignInNeeded&) {
    sign_in_needed(channel);
    throw;
  }
  LinkedAccount account = stale;
  account.access_token = grant.access_token;
  // Twitch may hand out a new refresh token; the old one then stops working.
  if (!grant.refresh_token.empty()) account.refresh_token = grant.refresh_token;
  if (!grant.scopes.empty()) account.scopes = grant.scopes;
  account.expires_at = expiry(grant);
  store_.put_account(channel, account);
  return account;
}

LinkedAccount TwitchAccounts::fresh_account(const Channel& channel) {
  auto account = store_.account(channel);
  if (!account || account->needs_sign_in) throw TwitchSignInNeeded();
  if (account->expires_at > 0 && account->expires_at - now_seconds() < REFRESH_AHEAD_S) {
    return refresh(channel, *account);
  }
  return *account;
}

Json TwitchAccounts::with_token(const Channel& channel,
                                const std::function<Json(const LinkedAccount&)>& call) {
  const auto lock = lock_for(channel);
  LinkedAccount account;
  {
    const std::lock_guard guard(*lock);
    account = fresh_account(channel);
  }
  try {
    return call(account);
  } catch (const TwitchSignInNeeded&) {
    throw;
  } catch (const TwitchError& e) {
    if (e.status() != 401) throw;
  }
  {
    const std::lock_guard guard(*lock);
    // Another call may have refreshed meanwhile: use its token rather than refresh again.
    auto current = store_.account(channel);
    if (!current || current->needs_sign_in) throw TwitchSignInNeeded();
    account = current->access_token != account.access_token ? *current : refresh(channel, *current);
  }
  return call(account);
}

bool TwitchAccounts::validate(const Channel& channel) {
  const auto lock = lock_for(channel);
  const std::lock_guard guard(*lock);
  auto account = store_.account(channel);
  if (!account || account->needs_sign_in) return false;
  const auto info = api_.validate(account->access_token);
  if (info) {
    if (!info->scopes.empty() && info->scopes != account->scopes) {
      account->scopes = info->scopes;
      store_.put_account(channel, *account);
    }
    return true;
  }
  try {
    refresh(channel, *account);
    return true;
  } catch (const TwitchSignInNeeded&) {
    return false;
  }
}

std::vector<std::string> TwitchAccounts::missing_scopes(const Channel& channel) {
  const auto account = store_.account(channel);
  if (!account) return {};
  if (account->needs_sign_in) return twitch_scopes();
  std::vector<std::string> missing;
  for (const auto& scope : twitch_scopes()) {
    if (std::ranges::find(account->scopes, scope) == account->scopes.end()) {
      missing.push_back(scope);
    }
  }
  return missing;
}

void TwitchAccounts::link(const Channel& channel, const TwitchUser& user, const TokenGrant& grant) {
  const auto lock = lock_for(channel);
  const std::lock_guard guard(*lock);
  store_.put_account(channel, LinkedAccount{user.id, grant.scopes, grant.access_token,
                                            grant.refresh_token, expiry(grant), false});
}

}  // namespace lirra::backend
