#include "twitch_accounts.h"

namespace lirra::backend {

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
    : LinkedTokens(store,
                   {[&api](const std::string& refresh_token) { return api.refresh(refresh_token); },
                    [] { throw TwitchSignInNeeded(); }},
                   std::move(on_sign_in_needed)),
      api_(api) {}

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

}  // namespace lirra::backend
