#include "stream/backend_client.h"

#include <boost/beast/http/status.hpp>

#include "base/text.h"
#include "net/http_client.h"

namespace lirra::stream {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds IMAGE_TIMEOUT = 30s;
constexpr std::chrono::milliseconds CONNECT_TIMEOUT = 10s;
constexpr std::uint64_t MAX_REPLY_BYTES = 64u << 20;

std::string reason_phrase(int status) {
  return std::string(
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
}

// The message of an HTTP error reply: a JSON "detail" when there is one, else the body, else
// the reason phrase.
std::string error_message(int status, const std::string& raw_body) {
  const std::string body = sanitize_utf8(raw_body);
  if (body.empty()) return reason_phrase(status);
  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return body;
  const auto detail = parsed->find("detail");
  if (detail == parsed->end()) return body;
  return detail->is_string() ? detail->get<std::string>()
                             : detail->dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool never_connected(const net::HttpError& e) {
  switch (e.kind()) {
    case net::HttpErrorKind::Resolve:
    case net::HttpErrorKind::Refused:
    case net::HttpErrorKind::Tls:
      return true;
    case net::HttpErrorKind::Timeout:
      return std::string_view(e.what()).starts_with("Timed out connecting");
    default:
      return false;
  }
}

Json exchange(const BackendSession& session, net::HttpRequest request, const std::string& path,
              std::chrono::milliseconds timeout) {
  const std::string base =
      trim_slashes(session.base_url.empty() ? default_backend_url() : session.base_url);
  request.url = base + path;
  request.headers.set("Authorization", "Bearer " + session.app_session);
  request.connect_timeout = std::min(CONNECT_TIMEOUT, timeout);
  request.read_timeout = timeout;
  request.total_timeout = timeout;
  request.max_body_bytes = MAX_REPLY_BYTES;

  net::HttpResponse response;
  try {
    response = net::http_send(request);
  } catch (const net::HttpError& e) {
    if (never_connected(e)) throw BackendError(0, std::string("cannot reach backend: ") + e.what());
    throw BackendError(0, std::string("backend connection failed: ") + e.what());
  }
  if (!response.ok())
    throw BackendError(response.status, error_message(response.status, response.body));
  if (response.body.empty()) return Json::object();
  auto parsed = parse_json(response.body);
  if (!parsed) throw BackendError(0, "backend returned a non-JSON response");
  return std::move(*parsed);
}

Json member_or_empty(const Json& reply, const char* name) {
  if (!reply.is_object()) return Json::object();
  const auto it = reply.find(name);
  return it == reply.end() || it->is_null() ? Json::object() : *it;
}

}  // namespace

BackendError::BackendError(int status, std::string message)
    : Error(std::to_string(status) + ": " + message),
      status_(status),
      message_(std::move(message)) {}

Json backend_request(const BackendSession& session, const std::string& method,
                     const std::string& path, const std::optional<Json>& body,
                     std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.method = method;
  if (body) {
    request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
    request.headers.set("Content-Type", "application/json");
  }
  return exchange(session, std::move(request), path, timeout);
}

Json fetch_ext_settings(const BackendSession& session) {
  return member_or_empty(backend_request(session, "GET", "/app/ext-settings"), "settings");
}

Json save_ext_settings(const BackendSession& session, long long bits, long long max_len,
                       bool enabled) {
  const Json body{{"bits", bits}, {"max_len", max_len}, {"enabled", enabled}};
  return member_or_empty(backend_request(session, "PUT", "/app/ext-settings", body), "settings");
}

Json push_ext_alerts(const BackendSession& session, const Json& alerts) {
  return backend_request(session, "PUT", "/app/ext-alerts", Json{{"alerts", alerts}});
}

Json push_ext_image(const BackendSession& session, long long alert_id, const std::string& data,
                    const std::string& content_type) {
  net::HttpRequest request;
  request.method = "PUT";
  request.body = data;
  request.headers.set("Content-Type", content_type);
  return exchange(session, std::move(request),
                  "/app/ext-alerts/" + std::to_string(alert_id) + "/image", IMAGE_TIMEOUT);
}

Json delete_ext_image(const BackendSession& session, long long alert_id) {
  return backend_request(session, "DELETE",
                         "/app/ext-alerts/" + std::to_string(alert_id) + "/image");
}

Json send_chat(const BackendSession& session, const std::string& message) {
  return backend_request(session, "POST", "/app/chat", Json{{"message", message}});
}

Json fetch_rewards(const BackendSession& session) {
  return backend_request(session, "GET", "/app/rewards");
}

Json create_reward(const BackendSession& session, const std::string& title, long long cost,
                   const std::string& action, const std::optional<std::string>& prompt,
                   bool enabled) {
  const Json body{{"title", ensure_prefix(title)},
                  {"cost", cost},
                  {"action", action},
                  {"prompt", prompt ? Json(*prompt) : Json(nullptr)},
                  {"enabled", enabled}};
  return backend_request(session, "POST", "/app/rewards", body);
}

Json update_reward(const BackendSession& session, const std::string& reward_id,
                   const std::string& action, const std::optional<std::string>& title,
                   std::optional<long long> cost, std::optional<bool> enabled) {
  Json body{{"action", action}};
  if (title) body["title"] = ensure_prefix(*title);
  if (cost) body["cost"] = *cost;
  if (enabled) body["enabled"] = *enabled;
  return backend_request(session, "PATCH", "/app/rewards/" + reward_id, body);
}

Json delete_reward(const BackendSession& session, const std::string& reward_id) {
  return backend_request(session, "DELETE", "/app/rewards/" + reward_id);
}

Json set_rewards_enabled(const BackendSession& session, bool enabled) {
  return backend_request(session, "POST", "/app/rewards/enabled", Json{{"enabled", enabled}});
}

Json ack_redemption(const BackendSession& session, const std::string& reward_id,
                    const std::string& redemption_id, const std::string& status) {
  const Json body{{"reward_id", reward_id}, {"redemption_id", redemption_id}, {"status", status}};
  return backend_request(session, "POST", "/app/redemptions/status", body);
}

Json export_data(const BackendSession& session) {
  return backend_request(session, "GET", "/app/data");
}

Json delete_data(const BackendSession& session) {
  return backend_request(session, "DELETE", "/app/data");
}

std::string strip_prefix(std::string_view title) {
  const std::string trimmed = trim(title);
  static constexpr std::string_view BARE = "lirratts:";
  if (trimmed.size() < BARE.size() ||
      to_lower_ascii(std::string_view(trimmed).substr(0, BARE.size())) != BARE) {
    return trimmed;
  }
  return trim(std::string_view(trimmed).substr(BARE.size()));
}

std::string ensure_prefix(std::string_view title) {
  return REWARD_PREFIX + strip_prefix(title);
}

ParsedAction parse_action(std::string_view action) {
  for (const char* kind : {"voice", "sound", "media"}) {
    const std::string prefix = std::string(kind) + ":";
    if (action.starts_with(prefix)) return {kind, std::string(action.substr(prefix.size()))};
  }
  return {};
}

bool rewards_toggle_target(const Json& rows) {
  if (!rows.is_array() || rows.empty()) return true;
  for (const auto& row : rows) {
    const auto enabled = row.is_object() ? row.find("enabled") : row.end();
    if (row.is_object() && enabled != row.end() && *enabled == false) return true;
  }
  return false;
}

}  // namespace lirra::stream
