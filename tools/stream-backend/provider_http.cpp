#include "provider_http.h"

#include <algorithm>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "net/url.h"

namespace lirra::backend {

namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

std::optional<long long> header_number(const net::HttpResponse& reply, const char* name) {
  const auto value = reply.headers.get(name);
  return value ? parse_int(trim(*value)) : std::nullopt;
}

// How long a 429 asks us to wait: Retry-After (seconds) or Ratelimit-Reset (an epoch second, as
// Twitch sends it), capped; a short pause when it says neither.
milliseconds rate_limit_wait(const net::HttpResponse& reply, milliseconds cap) {
  using namespace std::chrono;
  milliseconds wait{500};
  if (const auto after = header_number(reply, "Retry-After")) {
    wait = seconds(std::max(0LL, std::min(*after, 3600LL)));
  } else if (const auto reset = header_number(reply, "Ratelimit-Reset")) {
    const auto now = duration_cast<milliseconds>(Clock::now().time_since_epoch());
    wait = milliseconds(std::min(*reset, 1LL << 40) * 1000) - now;
  }
  return std::clamp(wait, milliseconds(100), cap);
}

std::vector<std::string> scope_list(const Json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const auto& item : value) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    for (std::size_t at = 0; at < text.size();) {
      const auto space = text.find(' ', at);
      const auto word = text.substr(at, space == std::string::npos ? space : space - at);
      if (!word.empty()) out.push_back(word);
      at = space == std::string::npos ? text.size() : space + 1;
    }
  }
  return out;
}

}  // namespace

net::HttpResponse send_with_retries(net::HttpRequest request, const RetryPolicy& policy) {
  request.follow_redirects = false;
  request.connect_timeout = policy.timeout;
  request.read_timeout = policy.timeout;
  request.total_timeout = policy.timeout;
  request.max_body_bytes = policy.max_reply_bytes;
  milliseconds backoff{250};
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= policy.max_retries;
    try {
      auto reply = net::http_send(request);
      if (reply.status == 429 && !last) {
        std::this_thread::sleep_for(rate_limit_wait(reply, policy.max_rate_limit_wait));
        continue;
      }
      if (reply.status >= 500 && !last) {
        std::this_thread::sleep_for(backoff);
        backoff = std::min(backoff * 2, policy.max_backoff);
        continue;
      }
      return reply;
    } catch (const net::HttpError& e) {
      if (last || e.kind() == net::HttpErrorKind::Timeout) throw ProviderUnreachable(e.kind());
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, policy.max_backoff);
    }
  }
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out += (out.empty() ? "" : "&") + name + "=" + net::url_encode(value);
  }
  return out;
}

std::optional<TokenGrant> parse_token_grant(const std::string& body) {
  const auto json = parse_json(body);
  if (!json || !json->is_object()) return std::nullopt;
  const auto text = [&](const char* name) {
    const auto it = json->find(name);
    return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  TokenGrant grant;
  grant.access_token = text("access_token");
  if (grant.access_token.empty()) return std::nullopt;
  grant.refresh_token = text("refresh_token");
  const auto expires = json->find("expires_in");
  if (expires != json->end() && expires->is_number_integer()) {
    grant.expires_in = std::max(0LL, expires->get<long long>());
  }
  if (const auto scope = json->find("scope"); scope != json->end()) {
    grant.scopes = scope_list(*scope);
  }
  return grant;
}

double grant_expiry(const TokenGrant& grant) {
  using namespace std::chrono;
  if (grant.expires_in <= 0) return 0;
  return duration<double>(Clock::now().time_since_epoch()).count() +
         static_cast<double>(grant.expires_in);
}

std::string clean_provider_text(const std::string& text, std::size_t max_chars) {
  std::string clean;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  }
  return first_chars(sanitize_utf8(clean), max_chars);
}

}  // namespace lirra::backend
