#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "backend_config.h"
#include "base/error.h"
#include "base/json.h"

// Twitch's documented HTTP APIs as the service uses them: the OAuth endpoints (authorization
// code grant, refresh, validate, revoke) and Helix. Every call is one blocking exchange; a 429 is
// retried after its Ratelimit-Reset, a 5xx after a capped back-off. Tokens never reach a message.
namespace lirra::backend {

// A call that did not succeed. `status` is Twitch's HTTP status, 0 when no usable reply came.
// what() is a short text for logs and for the route's detail; it never holds a token.
class TwitchError : public Error {
 public:
  TwitchError(int status, const std::string& message) : Error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The channel's tokens stopped working (a refresh failed, or Twitch says they were revoked).
class TwitchSignInNeeded : public TwitchError {
 public:
  TwitchSignInNeeded() : TwitchError(401, "the Twitch sign-in expired or was revoked") {}
};

struct TokenGrant {
  std::string access_token;
  std::string refresh_token;
  long long expires_in = 0;  // seconds
  std::vector<std::string> scopes;
};

struct TokenInfo {
  std::string client_id;
  std::string login;
  std::string user_id;
  std::vector<std::string> scopes;
  long long expires_in = 0;
};

struct TwitchUser {
  std::string id;
  std::string login;
  std::string display_name;
};

struct TwitchApiOptions {
  std::chrono::milliseconds timeout{10'000};
  // 5xx replies and transport failures are tried again this many times, waiting 250 ms, then
  // twice as long each time, up to `max_backoff`.
  int max_retries = 3;
  std::chrono::milliseconds max_backoff{2'000};
  // A 429 waits until Ratelimit-Reset, at most this long, and is tried again up to max_retries.
  std::chrono::milliseconds max_rate_limit_wait{10'000};
};

class TwitchApi {
 public:
  TwitchApi(TwitchConfig config, TwitchApiOptions options = {});

  const TwitchConfig& config() const { return config_; }

  // Where the streamer's browser signs in.
  std::string authorize_url(const std::string& redirect_uri, const std::vector<std::string>& scopes,
                            const std::string& state) const;

  TokenGrant exchange_code(const std::string& code, const std::string& redirect_uri) const;
  // Throws TwitchSignInNeeded when Twitch refuses the refresh token.
  TokenGrant refresh(const std::string& refresh_token) const;
  // nullopt when Twitch says the token is no longer valid (401).
  std::optional<TokenInfo> validate(const std::string& access_token) const;
  void revoke(const std::string& access_token) const;

  // The user the token belongs to (Get Users without parameters).
  TwitchUser current_user(const std::string& access_token) const;

  // One Helix call: `path` below the API address with its query ("/users?id=1"); `body` is sent
  // as JSON unless null. The decoded reply (an empty object for 204). Throws TwitchError.
  Json helix(const std::string& method, const std::string& path, const std::string& access_token,
             const Json& body = nullptr) const;

 private:
  TokenGrant token_request(const std::string& form) const;

  const TwitchConfig config_;
  const TwitchApiOptions options_;
};

// Twitch's own message of an error reply ("message", else "error"), cleaned and capped; empty
// when the body is no JSON (an HTML error page).
std::string twitch_message(const std::string& body);

}  // namespace lirra::backend
