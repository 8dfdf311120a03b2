#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/http_client.h"

// What the service's clients of Twitch and Google share: the error every provider call raises,
// one retry policy for their HTTP exchanges, and the OAuth 2.0 token endpoint's reply.
namespace lirra::backend {

// A provider call that did not succeed. `status` is the provider's HTTP status, 0 when no usable
// reply came. what() is short, for logs and a route's detail; it never holds a token.
class ProviderError : public Error {
 public:
  ProviderError(int status, const std::string& message, bool sign_in_gone = false)
      : Error(message), status_(status), sign_in_gone_(sign_in_gone) {}
  int status() const { return status_; }
  // The channel's grant is gone (a refused refresh, a revocation): it must sign in again.
  bool sign_in_gone() const { return sign_in_gone_; }

 private:
  int status_;
  bool sign_in_gone_;
};

// A request target without its query, for messages that must not carry what the query holds.
inline std::string path_only(const std::string& target) {
  return target.substr(0, target.find('?'));
}

struct RetryPolicy {
  std::chrono::milliseconds timeout{10'000};
  // 5xx replies and transport failures are tried again this many times, waiting 250 ms, then
  // twice as long each time, up to `max_backoff`.
  int max_retries = 3;
  std::chrono::milliseconds max_backoff{2'000};
  // A 429 waits for its Retry-After or Ratelimit-Reset, at most this long, then tries again.
  std::chrono::milliseconds max_rate_limit_wait{10'000};
  std::uint64_t max_reply_bytes = 1u << 20;
};

// No usable reply after the retries; a time-out is never retried (the caller waited already).
class ProviderUnreachable : public Error {
 public:
  explicit ProviderUnreachable(net::HttpErrorKind kind)
      : Error(net::to_string(kind)), kind_(kind) {}
  net::HttpErrorKind kind() const { return kind_; }

 private:
  net::HttpErrorKind kind_;
};

// Sends with the policy's time-outs and retries and without following redirects; the final
// reply, which may carry an error status. Throws ProviderUnreachable.
net::HttpResponse send_with_retries(net::HttpRequest request, const RetryPolicy& policy);

// "name=value&…", every value percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// An OAuth 2.0 token endpoint's successful reply. `scope` may come as a JSON list (Twitch) or as
// one space-separated string (the standard form, Google).
struct TokenGrant {
  std::string access_token;
  std::string refresh_token;
  long long expires_in = 0;  // seconds; 0 when the provider left it out
  std::vector<std::string> scopes;
};

// nullopt for a body that is no JSON object or has no access_token.
std::optional<TokenGrant> parse_token_grant(const std::string& body);

// Seconds since the epoch at which a grant expires; 0 when it did not say.
double grant_expiry(const TokenGrant& grant);

// Control characters removed, capped: provider text safe to log and to show.
std::string clean_provider_text(const std::string& text, std::size_t max_chars = 200);

}  // namespace lirra::backend
