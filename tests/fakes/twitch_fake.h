#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// A small stand-in for Twitch, written from Twitch's public documentation, serving on 127.0.0.1:
// the OAuth endpoints (authorize redirects back as a signed-in user would; token, refresh,
// validate, revoke), the Helix endpoints lirra-backend uses, and the EventSub WebSocket server
// (welcome, keepalive, notification, reconnect and revocation messages). Every message and reply
// starts from the documented example kept in twitch_examples/ (each with its page) with the
// fields of the case filled in. Test controls make it misbehave the ways Twitch may.
namespace lirra::fakes {

struct FakeTwitchUser {
  std::string id;
  std::string login;
  std::string display_name;
};

// One Helix or OAuth request as the stand-in received it.
struct FakeRequest {
  std::string method;
  std::string path;  // without the query
  std::string query;
  std::string authorization;
  std::string client_id;
  std::string body;
};

struct FakeSubscription {
  std::string id;
  std::string type;
  std::string version;
  std::string session_id;
  std::string status;  // "enabled", "websocket_disconnected", "authorization_revoked"
  Json condition;
};

class TwitchFake {
 public:
  static constexpr const char* CLIENT_ID = "lirra-test-client-id";
  static constexpr const char* CLIENT_SECRET = "lirra-test-client-secret";

  // The folder of the documented examples.
  static std::filesystem::path examples_dir();

  TwitchFake();
  ~TwitchFake();
  TwitchFake(const TwitchFake&) = delete;
  TwitchFake& operator=(const TwitchFake&) = delete;

  std::string base_url() const;  // http://127.0.0.1:PORT
  std::string auth_url() const;  // …/oauth2
  std::string api_url() const;   // …/helix
  // …/ws?keepalive_timeout_seconds=N (Twitch accepts 10 to 600).
  std::string eventsub_url(int keepalive_seconds = 10) const;
  // The "twitch" section of lirra-backend's config file for this stand-in.
  Json config_section(int keepalive_seconds = 10) const;

  // --- sign-in --------------------------------------------------------------------------------
  // The user who is signed in at "Twitch" in the browser; `granted` limits the scopes the
  // authorize step grants (default: every scope asked for).
  void sign_in_as(const FakeTwitchUser& user,
                  std::optional<std::vector<std::string>> granted = std::nullopt);
  // The next authorize step redirects back with error=access_denied.
  void deny_next_sign_in();
  // The token endpoint waits this long before answering (a hung endpoint).
  void hang_token_endpoint(std::chrono::milliseconds delay);
  // Refreshes fail with the documented 400 "Invalid refresh token".
  void fail_refreshes(bool fail);
  // Every access token issued so far stops working (401), as an expired one does.
  void expire_access_tokens();
  // Every token of the user stops working and each of the user's subscriptions gets the
  // documented revocation message (authorization_revoked).
  void revoke_user(const std::string& user_id);
  // Every access and refresh token handed out so far (to search stored bytes for them).
  std::vector<std::string> issued_tokens() const;

  // --- Helix ----------------------------------------------------------------------------------
  // The next `count` Helix calls answer 429 with Ratelimit-Reset one second ahead.
  void rate_limit_next(int count);
  // The next `count` Helix calls answer `status` with `body` (an HTML page, say).
  void fail_next_helix(int count, int status, std::string body, std::string content_type);
  std::vector<FakeRequest> requests() const;
  // The custom rewards of a broadcaster as Twitch holds them.
  Json rewards(const std::string& broadcaster_id) const;
  // Every Update Redemption Status call: {"id", "reward_id", "status"}.
  Json redemption_updates() const;
  // Every Send Chat Message call's text, in order.
  std::vector<std::string> chat_messages() const;

  // --- EventSub -------------------------------------------------------------------------------
  std::vector<FakeSubscription> subscriptions() const;
  // Enabled subscriptions of `type` for the broadcaster.
  std::size_t enabled_subscriptions(const std::string& broadcaster_id) const;
  std::size_t connection_count() const;
  // Sends a notification built from the documented example of `type` with `event` merged over
  // its event (the broadcaster fields are the subscription's), to every connection subscribed to
  // it for the broadcaster. The message id, when not given, is fresh. How many connections got it.
  int notify(const std::string& broadcaster_id, const std::string& type, const Json& event,
             std::optional<std::string> message_id = std::nullopt);
  // Sends the documented session_reconnect to the broadcaster's connections; each is closed once
  // its replacement is welcomed. How many got it.
  int send_reconnect(const std::string& broadcaster_id);
  // The broadcaster's connections go quiet without closing: no keepalive, no notification.
  void go_silent(const std::string& broadcaster_id, bool silent = true);
  // Sends raw text on the broadcaster's connections (bad input).
  int send_raw(const std::string& broadcaster_id, const std::string& text);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lirra::fakes
