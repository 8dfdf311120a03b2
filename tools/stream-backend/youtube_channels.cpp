#include "youtube_channels.h"

#include <cstdio>

#include "base/text.h"

namespace lirra::backend {

YouTubeChannels::YouTubeChannels(BackendStore& store, GoogleConfig config, LinkHooks hooks,
                                 LiveChatOptions chat_options, RetryPolicy policy)
    : store_(store),
      quota_(config.daily_quota),
      api_(std::move(config), policy, &quota_),
      hooks_(std::move(hooks)),
      chat_options_(chat_options),
      tokens_(store_,
              {[this](const std::string& refresh_token) { return api_.refresh(refresh_token); },
               [] { throw GoogleSignInNeeded(); }},
              [this](const Channel& channel) {
                if (hooks_.sign_in_needed) hooks_.sign_in_needed(channel);
              }) {}

std::string YouTubeChannels::sign_in_address(const std::string& pair_id,
                                             const std::string& redirect_uri) {
  const std::string state = store_.issue_sign_in_state(pair_id, "youtube");
  return api_.authorize_url(redirect_uri, youtube_scopes(), state);
}

Channel YouTubeChannels::complete_sign_in(const std::string& code,
                                          const std::string& redirect_uri) {
  const TokenGrant grant = api_.exchange_code(code, redirect_uri);
  const YouTubeChannelInfo info = api_.my_channel(grant.access_token);
  const Channel channel{"youtube", info.handle.empty() ? info.id : to_lower_ascii(info.handle)};
  // A handle now held by another channel: the old holder's sessions and data are not handed over.
  if (const auto before = tokens_.account(channel); before && before->user_id != info.id) {
    sessions_.end(channel, [](LiveChatSession& session) { session.stop(); });
    store_.erase_channel(channel);
  }
  tokens_.link(channel, info.id, grant);
  return channel;
}

bool YouTubeChannels::linked(const Channel& channel) {
  return channel.service == "youtube" && tokens_.account(channel).has_value();
}

std::vector<std::string> YouTubeChannels::missing_scopes(const Channel& channel) {
  return channel.service == "youtube" ? tokens_.missing_scopes(channel, youtube_scopes())
                                      : std::vector<std::string>{};
}

std::string YouTubeChannels::active_chat(const Channel& channel) {
  std::string chat;
  sessions_.with(channel, [&](LiveChatSession& session) { chat = session.live_chat_id(); });
  if (!chat.empty()) return chat;
  // No reader knows one (no app stream open, say): ask once.
  const Json reply = tokens_.with_token(channel, [&](const LinkedAccount& account) {
    return api_.call("GET", "/liveBroadcasts?part=snippet&broadcastStatus=active&broadcastType=all",
                     account.access_token);
  });
  const auto items = reply.find("items");
  if (items == reply.end() || !items->is_array()) return {};
  for (const auto& item : *items) {
    const auto snippet = item.is_object() ? item.find("snippet") : item.end();
    if (snippet != item.end() && snippet->is_object()) {
      const auto id = snippet->find("liveChatId");
      if (id != snippet->end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
        return id->get<std::string>();
      }
    }
  }
  return {};
}

void YouTubeChannels::send_chat(const Channel& channel, const std::string& message) {
  const std::string chat = active_chat(channel);
  if (chat.empty()) throw GoogleError(409, "no YouTube broadcast is live", NO_LIVE_CHAT);
  sessions_.with(channel, [&](LiveChatSession& session) { session.posting(message); });
  const Json body{{"snippet",
                   {{"liveChatId", chat},
                    {"type", "textMessageEvent"},
                    {"textMessageDetails", {{"messageText", message}}}}}};
  tokens_.with_token(channel, [&](const LinkedAccount& account) {
    return api_.call("POST", "/liveChat/messages?part=snippet", account.access_token, body);
  });
}

void YouTubeChannels::forget(const Channel& channel) {
  sessions_.end(channel, [](LiveChatSession& session) { session.stop(); });
  if (const auto account = tokens_.account(channel)) {
    try {
      api_.revoke(account->refresh_token.empty() ? account->access_token : account->refresh_token);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "lirra-backend: youtube %s: cannot revoke the sign-in: %s\n",
                   channel.login.c_str(), e.what());
    }
  }
}

void YouTubeChannels::stream_opened(const Channel& channel) {
  if (!linked(channel)) return;
  sessions_.opened(channel, [&]() -> std::unique_ptr<LiveChatSession> {
    const auto account = tokens_.account(channel);
    if (!account || account->needs_sign_in) return nullptr;
    const auto relay = [this, channel](const std::string& frame) {
      if (hooks_.relay) hooks_.relay(channel, frame);
    };
    return std::make_unique<LiveChatSession>(channel, account->user_id, tokens_, api_, quota_,
                                             relay, chat_options_);
  });
}

void YouTubeChannels::stream_closed(const Channel& channel) {
  sessions_.closed(channel, [](LiveChatSession& session) { session.stop(); });
}

}  // namespace lirra::backend
