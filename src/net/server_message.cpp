#include "base/text.h"
#include "net/http_server.h"
#include "net/url.h"

namespace lirra::net {

std::string ServerRequest::path() const {
  return url_decode(split_target(target).path);
}

std::string ServerRequest::query() const {
  return split_target(target).query;
}

std::optional<std::string> ServerRequest::query_param(std::string_view name) const {
  return query_value(query(), name);
}

bool ServerRequest::is_websocket_upgrade() const {
  const auto has_token = [](const std::string& value, std::string_view token) {
    return to_lower_ascii(value).find(token) != std::string::npos;
  };
  return method == "GET" && has_token(headers.get_or("Upgrade", ""), "websocket") &&
         has_token(headers.get_or("Connection", ""), "upgrade");
}

ServerResponse ServerResponse::text(int status, std::string body, std::string content_type) {
  ServerResponse r;
  r.status = status;
  r.headers.set("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

ServerResponse ServerResponse::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

}  // namespace lirra::net
