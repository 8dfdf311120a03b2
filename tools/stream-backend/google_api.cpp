#include "google_api.h"

#include "frame_fields.h"

#include "base/text.h"
#include "net/url.h"

namespace lirra::backend {

namespace {

// Google's messages may carry a link ("exceeded your <a href=…>quota</a>").
std::string without_markup(const std::string& text) {
  std::string out;
  bool in_tag = false;
  for (const char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>' && in_tag) {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

GoogleError google_reply_error(const net::HttpResponse& reply, const std::string& what) {
  const GoogleErrorBody body = google_error_body(reply.body);
  const std::string said = body.message.empty() ? body.reason : body.message;
  return GoogleError(reply.status,
                     what + ": " + (said.empty() ? "HTTP " + std::to_string(reply.status) : said),
                     body.reason);
}

}  // namespace

const std::vector<std::string>& youtube_scopes() {
  static const std::vector<std::string> SCOPES{
      // channels.list (mine), liveBroadcasts.list, liveChatMessages.list
      "https://www.googleapis.com/auth/youtube.readonly",
      // liveChatMessages.insert (cooldown notices)
      "https://www.googleapis.com/auth/youtube.force-ssl",
  };
  return SCOPES;
}

GoogleErrorBody google_error_body(const std::string& body) {
  const auto json = parse_json(body);
  if (!json || !json->is_object()) return {};
  GoogleErrorBody out;
  const auto error = json->find("error");
  if (error == json->end()) return out;
  if (error->is_string()) {
    out.reason = error->get<std::string>();
    out.message = text_of(*json, "error_description");
  } else if (error->is_object()) {
    out.message = text_of(*error, "message");
    const auto errors = error->find("errors");
    if (errors != error->end() && errors->is_array() && !errors->empty() &&
        (*errors)[0].is_object()) {
      out.reason = text_of((*errors)[0], "reason");
    }
  }
  out.reason = clean_provider_text(out.reason, 64);
  out.message = clean_provider_text(without_markup(out.message));
  return out;
}

RetryPolicy GoogleApi::google_retry_policy() {
  RetryPolicy policy;
  policy.max_reply_bytes = 8u << 20;
  return policy;
}

GoogleApi::GoogleApi(GoogleConfig config, RetryPolicy policy, QuotaBudget* quota)
    : config_(std::move(config)), policy_(policy), quota_(quota) {}

std::string GoogleApi::authorize_url(const std::string& redirect_uri,
                                     const std::vector<std::string>& scopes,
                                     const std::string& state) const {
  std::string scope;
  for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
  const char joiner = config_.auth_url.find('?') == std::string::npos ? '?' : '&';
  return config_.auth_url + joiner +
         form_encode({{"response_type", "code"},
                      {"client_id", config_.client_id},
                      {"redirect_uri", redirect_uri},
                      {"scope", scope},
                      {"access_type", "offline"},
                      {"prompt", "consent"},
                      {"include_granted_scopes", "true"},
                      {"state", state}});
}

net::HttpResponse GoogleApi::send(net::HttpRequest request) const {
  try {
    return send_with_retries(std::move(request), policy_);
  } catch (const ProviderUnreachable& e) {
    throw GoogleError(0, std::string("Google did not answer (") + e.what() + ")");
  }
}

TokenGrant GoogleApi::token_request(const std::string& form) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = config_.token_url;
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = form;
  const auto reply = send(std::move(request));
  if (!reply.ok()) throw google_reply_error(reply, "Google refused the sign-in");
  auto grant = parse_token_grant(reply.body);
  if (!grant) throw GoogleError(0, "Google sent a token reply of an unknown shape");
  return std::move(*grant);
}

TokenGrant GoogleApi::exchange_code(const std::string& code,
                                    const std::string& redirect_uri) const {
  return token_request(form_encode({{"code", code},
                                    {"client_id", config_.client_id},
                                    {"client_secret", config_.client_secret},
                                    {"redirect_uri", redirect_uri},
                                    {"grant_type", "authorization_code"}}));
}

TokenGrant GoogleApi::refresh(const std::string& refresh_token) const {
  try {
    return token_request(form_encode({{"client_id", config_.client_id},
                                      {"client_secret", config_.client_secret},
                                      {"refresh_token", refresh_token},
                                      {"grant_type", "refresh_token"}}));
  } catch (const GoogleError& e) {
    // invalid_grant: the refresh token expired or was revoked. Anything else may pass.
    if (e.reason() == "invalid_grant") throw GoogleSignInNeeded();
    throw;
  }
}

void GoogleApi::revoke(const std::string& token) const {
  const std::string& url = config_.token_url;
  if (!url.ends_with("/token")) return;
  net::HttpRequest request;
  request.method = "POST";
  request.url = url.substr(0, url.size() - 6) + "/revoke";
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_encode({{"token", token}});
  const auto reply = send(std::move(request));
  // 400 invalid_token: already gone.
  if (!reply.ok() && reply.status != 400)
    throw google_reply_error(reply, "Google could not revoke");
}

Json GoogleApi::call(const std::string& method, const std::string& path,
                     const std::string& access_token, const Json& body) const {
  net::HttpRequest request;
  request.method = method;
  request.url = config_.api_url + path;
  request.headers.set("Authorization", "Bearer " + access_token);
  if (!body.is_null()) {
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (quota_) quota_->spend(youtube_quota_cost(method, path_only(path)));
  const auto reply = send(std::move(request));
  if (!reply.ok())
    throw google_reply_error(reply, "YouTube refused " + method + " " + path_only(path));
  if (reply.status == 204 || reply.body.empty()) return Json::object();
  auto json = parse_json(reply.body);
  if (!json || !json->is_object()) throw GoogleError(0, "YouTube sent a reply that is not JSON");
  return std::move(*json);
}

YouTubeChannelInfo GoogleApi::my_channel(const std::string& access_token) const {
  const Json reply = call("GET", "/channels?part=snippet&mine=true", access_token);
  const auto items = reply.find("items");
  if (items == reply.end() || !items->is_array() || items->empty() || !(*items)[0].is_object()) {
    throw GoogleError(0, "this Google account has no YouTube channel");
  }
  const Json& item = (*items)[0];
  const auto snippet = item.find("snippet");
  YouTubeChannelInfo info{text_of(item, "id"), "", ""};
  if (snippet != item.end() && snippet->is_object()) {
    info.title = text_of(*snippet, "title");
    info.handle = text_of(*snippet, "customUrl");
  }
  if (info.id.empty()) throw GoogleError(0, "YouTube sent a channel without an id");
  return info;
}

}  // namespace lirra::backend
