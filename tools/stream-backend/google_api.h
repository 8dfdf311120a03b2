#pragma once

#include <string>
#include <vector>

#include "backend_config.h"
#include "base/json.h"
#include "provider_http.h"
#include "youtube_quota.h"

// Google's documented HTTP APIs as the service uses them: OAuth 2.0 for web server applications
// (authorization code with offline access, refresh, revoke) and the YouTube Data API v3. Every
// call is one blocking exchange under the shared RetryPolicy; each Data API call is counted
// against the quota budget. Tokens never reach a message.
namespace lirra::backend {

// A Google call that did not succeed (see ProviderError). `reason` is the documented error
// reason ("quotaExceeded", "liveChatEnded", "invalid_grant", …), empty when there was none.
class GoogleError : public ProviderError {
 public:
  GoogleError(int status, const std::string& message, std::string reason = {})
      : ProviderError(status, message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 protected:
  GoogleError(int status, const std::string& message, std::string reason, bool sign_in_gone)
      : ProviderError(status, message, sign_in_gone), reason_(std::move(reason)) {}

 private:
  std::string reason_;
};

// Google refused the channel's refresh token (invalid_grant): it must sign in again.
class GoogleSignInNeeded : public GoogleError {
 public:
  GoogleSignInNeeded()
      : GoogleError(401, "the Google sign-in expired or was revoked", "invalid_grant", true) {}
};

// The scopes the features need, in the order the sign-in asks for them.
const std::vector<std::string>& youtube_scopes();

struct YouTubeChannelInfo {
  std::string id;      // "UC…"
  std::string title;   // the channel's name
  std::string handle;  // "@name" (snippet.customUrl); empty when it has none
};

// Google's error body, either form: the Data API's {"error": {"errors": [{"reason"}], "message"}}
// or the token endpoint's {"error": "invalid_grant", "error_description"}. Markup is stripped.
struct GoogleErrorBody {
  std::string reason;
  std::string message;
};
GoogleErrorBody google_error_body(const std::string& body);

class GoogleApi {
 public:
  // `quota` (optional) is charged for every Data API call.
  explicit GoogleApi(GoogleConfig config, RetryPolicy policy = google_retry_policy(),
                     QuotaBudget* quota = nullptr);

  // Chat pages may be large; a hung endpoint still ends a call within the time-out.
  static RetryPolicy google_retry_policy();

  const GoogleConfig& config() const { return config_; }

  // Where the streamer's browser signs in.
  std::string authorize_url(const std::string& redirect_uri, const std::vector<std::string>& scopes,
                            const std::string& state) const;
  TokenGrant exchange_code(const std::string& code, const std::string& redirect_uri) const;
  // Throws GoogleSignInNeeded when Google answers invalid_grant.
  TokenGrant refresh(const std::string& refresh_token) const;
  // Best effort: the token endpoint's sibling /revoke, when the token address ends in /token.
  void revoke(const std::string& token) const;

  // One Data API call: `path` below the API address with its query ("/channels?mine=true");
  // `body` is sent as JSON unless null. The decoded reply. Throws GoogleError.
  Json call(const std::string& method, const std::string& path, const std::string& access_token,
            const Json& body = nullptr) const;

  // channels.list with mine=true: the signed-in user's channel.
  YouTubeChannelInfo my_channel(const std::string& access_token) const;

 private:
  net::HttpResponse send(net::HttpRequest request) const;
  TokenGrant token_request(const std::string& form) const;

  const GoogleConfig config_;
  const RetryPolicy policy_;
  QuotaBudget* const quota_;
};

}  // namespace lirra::backend
