#include "twitch_channels.h"

#include "frame_fields.h"

#include <cstdio>

#include "base/text.h"
#include "net/url.h"

namespace lirra::backend {

namespace {

// The first row of a Helix reply's "data" list.
const Json& first_row(const Json& reply) {
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) {
    throw TwitchError(0, "Twitch sent a reply without data");
  }
  return (*data)[0];
}

Json twitch_reward_body(const Reward& reward) {
  Json body{{"title", reward.title}, {"cost", reward.cost}, {"is_enabled", reward.enabled}};
  if (reward.prompt) {
    body["prompt"] = *reward.prompt;
    body["is_user_input_required"] = true;
  }
  return body;
}

}  // namespace

TwitchChannels::TwitchChannels(BackendStore& store, TwitchConfig config, TwitchLinkHooks hooks,
                               TwitchApiOptions api_options, EventSubOptions eventsub_options)
    : store_(store),
      api_(std::move(config), api_options),
      hooks_(std::move(hooks)),
      eventsub_options_(eventsub_options),
      accounts_(store_, api_, [this](const Channel& channel) {
        if (hooks_.sign_in_needed) hooks_.sign_in_needed(channel);
      }) {}

std::string TwitchChannels::sign_in_address(const std::string& pair_id,
                                            const std::string& redirect_uri) {
  const std::string state = store_.issue_sign_in_state(pair_id, "twitch");
  return api_.authorize_url(redirect_uri, twitch_scopes(), state);
}

Channel TwitchChannels::complete_sign_in(const std::string& code, const std::string& redirect_uri) {
  const TokenGrant grant = api_.exchange_code(code, redirect_uri);
  const TwitchUser user = api_.current_user(grant.access_token);
  const Channel channel{"twitch", to_lower_ascii(user.login)};
  accounts_.link(channel, user, grant);
  return channel;
}

bool TwitchChannels::linked(const Channel& channel) {
  return channel.service == "twitch" && accounts_.account(channel).has_value();
}

std::vector<std::string> TwitchChannels::missing_scopes(const Channel& channel) {
  return channel.service == "twitch" ? accounts_.missing_scopes(channel)
                                     : std::vector<std::string>{};
}

void TwitchChannels::validate_all() {
  for (const auto& channel : store_.linked_channels("twitch")) {
    try {
      accounts_.validate(channel);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "lirra-backend: twitch %s: cannot validate the sign-in: %s\n",
                   channel.login.c_str(), e.what());
    }
  }
}

Json TwitchChannels::helix(const Channel& channel, const std::string& method,
                           const std::string& path, const Json& body) {
  return accounts_.with_token(channel, [&](const LinkedAccount& account) {
    return api_.helix(method, path, account.access_token, body);
  });
}

std::string TwitchChannels::broadcaster_query(const Channel& channel) {
  const auto account = accounts_.account(channel);
  if (!account || account->needs_sign_in) throw TwitchSignInNeeded();
  return "broadcaster_id=" + net::url_encode(account->user_id);
}

std::vector<Reward> TwitchChannels::rewards(const Channel& channel) {
  // Only rewards this application created are manageable; the store adds each one's action.
  const Json reply = helix(channel, "GET",
                           "/channel_points/custom_rewards?" + broadcaster_query(channel) +
                               "&only_manageable_rewards=true");
  std::map<std::string, Reward> stored;
  for (auto& reward : store_.rewards(channel)) stored[reward.id] = std::move(reward);
  std::vector<Reward> out;
  const auto data = reply.find("data");
  if (data != reply.end() && data->is_array()) {
    for (const auto& row : *data) {
      if (!row.is_object()) continue;
      const auto it = stored.find(text_of(row, "id"));
      if (it == stored.end()) continue;
      Reward reward = it->second;
      reward.title = text_of(row, "title");
      if (const auto cost = row.find("cost"); cost != row.end() && cost->is_number_integer()) {
        reward.cost = cost->get<long long>();
      }
      if (const auto on = row.find("is_enabled"); on != row.end() && on->is_boolean()) {
        reward.enabled = on->get<bool>();
      }
      out.push_back(reward);
      stored.erase(it);
    }
  }
  // Deleted on Twitch (in the dashboard): forgotten here too.
  for (const auto& [id, gone] : stored) store_.delete_reward(channel, id);
  return out;
}

Reward TwitchChannels::create_reward(const Channel& channel, Reward reward) {
  const Json reply =
      helix(channel, "POST", "/channel_points/custom_rewards?" + broadcaster_query(channel),
            twitch_reward_body(reward));
  reward.id = text_of(first_row(reply), "id");
  if (reward.id.empty()) throw TwitchError(0, "Twitch sent a reward without an id");
  store_.put_reward(channel, reward);
  return reward;
}

Reward TwitchChannels::update_reward(const Channel& channel, const Reward& reward,
                                     const Json& changed) {
  if (!changed.empty()) {
    helix(channel, "PATCH",
          "/channel_points/custom_rewards?" + broadcaster_query(channel) +
              "&id=" + net::url_encode(reward.id),
          changed);
  }
  store_.put_reward(channel, reward);
  return reward;
}

void TwitchChannels::delete_reward(const Channel& channel, const std::string& id) {
  try {
    helix(channel, "DELETE",
          "/channel_points/custom_rewards?" + broadcaster_query(channel) +
              "&id=" + net::url_encode(id));
  } catch (const TwitchError& e) {
    if (e.status() != 404) throw;  // already gone on Twitch
  }
  store_.delete_reward(channel, id);
}

int TwitchChannels::set_rewards_enabled(const Channel& channel, bool enabled) {
  int updated = 0;
  for (auto reward : rewards(channel)) {
    if (reward.enabled == enabled) continue;
    reward.enabled = enabled;
    update_reward(channel, reward, Json{{"is_enabled", enabled}});
    ++updated;
  }
  return updated;
}

void TwitchChannels::settle_redemption(const Channel& channel, const std::string& reward_id,
                                       const std::string& redemption_id,
                                       const std::string& status) {
  helix(channel, "PATCH",
        "/channel_points/custom_rewards/redemptions?id=" + net::url_encode(redemption_id) + "&" +
            broadcaster_query(channel) + "&reward_id=" + net::url_encode(reward_id),
        Json{{"status", status}});
}

void TwitchChannels::send_chat(const Channel& channel, const std::string& message) {
  const auto account = accounts_.account(channel);
  if (!account || account->needs_sign_in) throw TwitchSignInNeeded();
  const Json reply = helix(channel, "POST", "/chat/messages",
                           Json{{"broadcaster_id", account->user_id},
                                {"sender_id", account->user_id},
                                {"message", message}});
  const Json& row = first_row(reply);
  const auto sent = row.find("is_sent");
  if (sent != row.end() && sent->is_boolean() && !sent->get<bool>()) {
    const auto reason = row.find("drop_reason");
    const std::string why =
        reason != row.end() && reason->is_object() ? text_of(*reason, "message") : std::string();
    throw TwitchError(400, "Twitch dropped the message" + (why.empty() ? "" : ": " + why));
  }
}

void TwitchChannels::forget(const Channel& channel) {
  sessions_.end(channel, [](EventSubSession& session) { session.stop(true); });
  if (const auto account = accounts_.account(channel)) {
    try {
      api_.revoke(account->access_token);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "lirra-backend: twitch %s: cannot revoke the sign-in: %s\n",
                   channel.login.c_str(), e.what());
    }
  }
}

void TwitchChannels::stream_opened(const Channel& channel) {
  if (!linked(channel)) return;
  sessions_.opened(channel, [&]() -> std::unique_ptr<EventSubSession> {
    const auto account = accounts_.account(channel);
    if (!account || account->needs_sign_in) return nullptr;
    EventSubHooks hooks;
    hooks.relay = [this, channel](const std::string& frame) {
      if (hooks_.relay) hooks_.relay(channel, frame);
    };
    hooks.managed = [this, channel](const std::string& reward_id) -> std::optional<ManagedReward> {
      try {
        if (const auto reward = store_.reward(channel, reward_id)) {
          return ManagedReward{reward->action};
        }
      } catch (const StoreError&) {
      }
      return std::nullopt;
    };
    hooks.sign_in_needed = [this, channel] {
      store_.mark_sign_in_needed(channel);
      if (hooks_.sign_in_needed) hooks_.sign_in_needed(channel);
    };
    return std::make_unique<EventSubSession>(channel, accounts_, api_, hooks, eventsub_options_);
  });
}

void TwitchChannels::stream_closed(const Channel& channel) {
  sessions_.closed(channel, [](EventSubSession& session) { session.stop(true); });
}

std::size_t TwitchChannels::session_count() {
  return sessions_.running();
}

}  // namespace lirra::backend
