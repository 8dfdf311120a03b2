#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "backend_config.h"
#include "base/json.h"
#include "provider_http.h"

// Twitch's documented HTTP APIs as the service uses them: the OAuth endpoints (authorization
// code grant, refresh, validate, revoke) and Helix. Every call is one blocking exchange under the
// shared RetryPolicy (a 429 waits for its Ratelimit-Reset). Tokens never reach a message.
namespace lirra::backend {

// A Twitch call that did not succeed (see ProviderError).
class TwitchError : public ProviderError {
 public:
  TwitchError(int status, const std::string& message) : ProviderError(status, message) {}

 protected:
  TwitchError(int status, const std::string& message, bool sign_in_gone)
      : ProviderError(status, message, sign_in_gone) {}
};

// The channel's tokens stopped working (a refresh failed, or Twitch says they were revoked).
class TwitchSignInNeeded : public TwitchError {
 public:
  TwitchSignInNeeded() : TwitchError(401, "the Twitch sign-in expired or was revoked", true) {}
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

using TwitchApiOptions = RetryPolicy;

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
  net::HttpResponse send(net::HttpRequest request) const;

  const TwitchConfig config_;
  const TwitchApiOptions options_;
};

// Twitch's own message of an error reply ("message", else "error"), cleaned and capped; empty
// when the body is no JSON (an HTML error page).
std::string twitch_message(const std::string& body);

}  // namespace lirra::backend
