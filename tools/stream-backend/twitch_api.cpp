#include "twitch_api.h"

#include "frame_fields.h"

#include "base/text.h"
#include "net/http_client.h"
#include "net/url.h"

namespace lirra::backend {

namespace {

std::vector<std::string> string_list(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::string twitch_message(const std::string& body) {
  const auto json = parse_json(body);
  if (!json || !json->is_object()) return {};
  std::string message = text_of(*json, "message");
  if (message.empty()) message = text_of(*json, "error");
  return clean_provider_text(message);
}

TwitchApi::TwitchApi(TwitchConfig config, TwitchApiOptions options)
    : config_(std::move(config)), options_(options) {}

std::string TwitchApi::authorize_url(const std::string& redirect_uri,
                                     const std::vector<std::string>& scopes,
                                     const std::string& state) const {
  std::string scope;
  for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
  return config_.auth_url +
         "/authorize?response_type=code&client_id=" + net::url_encode(config_.client_id) +
         "&redirect_uri=" + net::url_encode(redirect_uri) + "&scope=" + net::url_encode(scope) +
         "&state=" + net::url_encode(state);
}

namespace {

TwitchError reply_error(const net::HttpResponse& reply, const std::string& what) {
  std::string message = twitch_message(reply.body);
  if (message.empty()) message = "HTTP " + std::to_string(reply.status);
  return TwitchError(reply.status, what + ": " + message);
}

}  // namespace

net::HttpResponse TwitchApi::send(net::HttpRequest request) const {
  try {
    return send_with_retries(std::move(request), options_);
  } catch (const ProviderUnreachable& e) {
    throw TwitchError(0, std::string("Twitch did not answer (") + e.what() + ")");
  }
}

TokenGrant TwitchApi::token_request(const std::string& form) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = config_.auth_url + "/token";
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = form;
  const auto reply = send(std::move(request));
  if (!reply.ok()) throw reply_error(reply, "Twitch refused the sign-in");
  auto grant = parse_token_grant(reply.body);
  if (!grant) throw TwitchError(0, "Twitch sent a token reply of an unknown shape");
  return std::move(*grant);
}

TokenGrant TwitchApi::exchange_code(const std::string& code,
                                    const std::string& redirect_uri) const {
  return token_request(
      "client_id=" + net::url_encode(config_.client_id) + "&client_secret=" +
      net::url_encode(config_.client_secret) + "&code=" + net::url_encode(code) +
      "&grant_type=authorization_code&redirect_uri=" + net::url_encode(redirect_uri));
}

TokenGrant TwitchApi::refresh(const std::string& refresh_token) const {
  try {
    return token_request(
        "client_id=" + net::url_encode(config_.client_id) +
        "&client_secret=" + net::url_encode(config_.client_secret) +
        "&grant_type=refresh_token&refresh_token=" + net::url_encode(refresh_token));
  } catch (const TwitchError& e) {
    // 400 "Invalid refresh token" (and 401): the grant is gone; anything else may pass.
    if (e.status() == 400 || e.status() == 401) throw TwitchSignInNeeded();
    throw;
  }
}

std::optional<TokenInfo> TwitchApi::validate(const std::string& access_token) const {
  net::HttpRequest request;
  request.url = config_.auth_url + "/validate";
  request.headers.set("Authorization", "OAuth " + access_token);
  const auto reply = send(std::move(request));
  if (reply.status == 401) return std::nullopt;
  if (!reply.ok()) throw reply_error(reply, "Twitch could not check the sign-in");
  const auto json = parse_json(reply.body);
  if (!json || !json->is_object())
    throw TwitchError(0, "Twitch sent a validation of an unknown shape");
  TokenInfo info;
  info.client_id = text_of(*json, "client_id");
  info.login = text_of(*json, "login");
  info.user_id = text_of(*json, "user_id");
  if (const auto scopes = json->find("scopes"); scopes != json->end()) {
    info.scopes = string_list(*scopes);
  }
  const auto expires = json->find("expires_in");
  info.expires_in =
      expires != json->end() && expires->is_number_integer() ? expires->get<long long>() : 0;
  return info;
}

void TwitchApi::revoke(const std::string& access_token) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = config_.auth_url + "/revoke";
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body =
      "client_id=" + net::url_encode(config_.client_id) + "&token=" + net::url_encode(access_token);
  const auto reply = send(std::move(request));
  if (!reply.ok() && reply.status != 400) throw reply_error(reply, "Twitch could not revoke");
}

TwitchUser TwitchApi::current_user(const std::string& access_token) const {
  const Json reply = helix("GET", "/users", access_token);
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) {
    throw TwitchError(0, "Twitch sent no user for this sign-in");
  }
  const Json& user = (*data)[0];
  TwitchUser out{text_of(user, "id"), text_of(user, "login"), text_of(user, "display_name")};
  if (out.id.empty() || out.login.empty()) throw TwitchError(0, "Twitch sent a user without an id");
  return out;
}

Json TwitchApi::helix(const std::string& method, const std::string& path,
                      const std::string& access_token, const Json& body) const {
  net::HttpRequest request;
  request.method = method;
  request.url = config_.api_url + path;
  request.headers.set("Client-Id", config_.client_id);
  request.headers.set("Authorization", "Bearer " + access_token);
  if (!body.is_null()) {
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  const auto reply = send(std::move(request));
  if (!reply.ok()) throw reply_error(reply, "Twitch refused " + method + " " + path_only(path));
  if (reply.status == 204 || reply.body.empty()) return Json::object();
  auto json = parse_json(reply.body);
  if (!json || !json->is_object()) throw TwitchError(0, "Twitch sent a reply that is not JSON");
  return std::move(*json);
}

}  // namespace lirra::backend
