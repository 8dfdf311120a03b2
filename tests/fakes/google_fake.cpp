#include "fakes/google_fake.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "base/event_flag.h"
#include "base/files.h"
#include "base/random.h"
#include "base/text.h"
#include "net/http_server.h"
#include "net/url.h"

namespace lirra::fakes {

namespace {

using Clock = std::chrono::steady_clock;
using net::ServerRequest;
using net::ServerResponse;

constexpr std::size_t HISTORY_MESSAGES = 75;  // "up to 75 messages" on the first request
constexpr long long DEFAULT_MAX_RESULTS = 500;

std::string rfc3339_now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000+00:00", &tm);
  return text;
}

ServerResponse json_reply(int status, const Json& body) {
  return ServerResponse::json(status, body.dump());
}

// A documented error body with its reason (the example's own, or `reason` over it).
ServerResponse api_error(const std::string& example_name, const std::string& reason = {}) {
  Json body = GoogleFake::example(example_name);
  if (!reason.empty()) body["error"]["errors"][0]["reason"] = reason;
  return json_reply(body["error"]["code"].get<int>(), body);
}

std::string form_value(const std::string& body, const char* name) {
  return net::query_value(body, name).value_or("");
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto space = text.find(' ', at);
    const auto word = text.substr(at, space == std::string::npos ? space : space - at);
    if (!word.empty()) out.push_back(word);
    at = space == std::string::npos ? text.size() : space + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& w : list) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::filesystem::path GoogleFake::examples_dir() {
  return LIRRA_GOOGLE_EXAMPLES;
}

Json GoogleFake::example(const std::string& name) {
  const auto file = read_json_file(examples_dir() / (name + ".json"));
  if (!file || !file->contains("example")) {
    throw std::runtime_error("missing documented example " + name);
  }
  return (*file)["example"];
}

class GoogleFake::Impl {
 public:
  Impl();
  ~Impl();

  struct Token {
    std::string channel_id;
    std::vector<std::string> scopes;
    bool refresh = false;
    bool valid = true;
    std::string partner;  // the refresh token of an access token, and the other way round
  };
  struct Code {
    FakeYouTubeChannel channel;
    std::vector<std::string> scopes;
    std::string redirect_uri;
  };
  struct Chat {
    std::string channel_id;
    std::string broadcast_id;
    std::vector<Json> messages;
    long long polling_interval_ms = 1000;
    bool live = true;
    std::optional<ChatEnd> ended;
    std::size_t ended_after = 0;  // EndedMessage: the chat answers until this many were read
  };
  struct PageToken {
    std::string chat_id;
    std::size_t next = 0;
    Clock::time_point issued = Clock::now();
  };

  ServerResponse handle(const ServerRequest& r);
  ServerResponse authorize(const ServerRequest& r);
  ServerResponse token(const ServerRequest& r);
  ServerResponse revoke(const ServerRequest& r);
  ServerResponse api(const ServerRequest& r);
  ServerResponse channels(const ServerRequest& r, const Token& token);
  ServerResponse broadcasts(const ServerRequest& r, const Token& token);
  ServerResponse list_messages(const ServerRequest& r);
  ServerResponse insert_message(const ServerRequest& r, const Token& token);
  Json grant(const FakeYouTubeChannel& channel, const std::vector<std::string>& scopes,
             bool with_refresh, const std::string& refresh_token);
  Json page(const std::string& chat_id, std::size_t from, std::size_t to);
  Chat* live_chat_of(const std::string& channel_id);

  mutable std::mutex mutex_;
  net::HttpServer server_;
  unsigned short port_ = 0;
  EventFlag stopping_;

  FakeYouTubeChannel channel_{"UC_x5XG1OV2P6uZZ5FSM9Ttw", "Streamer", "@streamer"};
  std::optional<std::vector<std::string>> granted_;
  bool deny_next_ = false;
  std::chrono::milliseconds token_delay_{0};
  bool fail_refreshes_ = false;
  std::map<std::string, FakeYouTubeChannel> channels_;
  std::map<std::string, Code> codes_;
  std::map<std::string, Token> tokens_;
  std::vector<std::string> issued_, revoked_;
  std::map<std::string, Chat> chats_;
  std::vector<std::string> chat_order_;  // oldest first
  std::map<std::string, PageToken> page_tokens_;
  int failing_polls_ = 0;
  std::string failing_reason_;
  std::optional<std::tuple<int, std::string, std::string>> raw_poll_;
  int too_soon_ = 0;
  std::vector<std::string> inserted_;
  std::vector<FakeGoogleRequest> requests_;
};

GoogleFake::Impl::Impl()
    : server_([this](const ServerRequest& r) { return handle(r); },
              [] {
                net::HttpServerOptions o;
                o.thread_name = "lirra-gfake";
                o.max_connections = 2048;
                return o;
              }()) {
  port_ = server_.start("127.0.0.1", 0);
  channels_[channel_.id] = channel_;
}

GoogleFake::Impl::~Impl() {
  stopping_.set();
  server_.stop();
}

ServerResponse GoogleFake::Impl::handle(const ServerRequest& r) {
  const std::string path = r.path();
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(
        {r.method, path, r.query(), r.headers.get_or("Authorization", ""), r.body, Clock::now()});
  }
  if (path == "/o/oauth2/v2/auth" && r.method == "GET") return authorize(r);
  if (path == "/token" && r.method == "POST") return token(r);
  if (path == "/revoke" && r.method == "POST") return revoke(r);
  if (path.starts_with("/youtube/v3/")) return api(r);
  return ServerResponse::text(404, "<html><body>Not Found</body></html>",
                              "text/html; charset=utf-8");
}

// What the browser sees: Google's consent screen, already signed in, sends it back with a code.
ServerResponse GoogleFake::Impl::authorize(const ServerRequest& r) {
  const std::lock_guard lock(mutex_);
  const std::string redirect = r.query_param("redirect_uri").value_or("");
  if (r.query_param("client_id").value_or("") != CLIENT_ID || redirect.empty() ||
      r.query_param("response_type").value_or("") != "code" || !r.query_param("scope")) {
    return ServerResponse::text(400, "<html><body>Error 400: invalid_request</body></html>",
                                "text/html; charset=utf-8");
  }
  const std::string state = net::url_encode(r.query_param("state").value_or(""));
  std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
  if (deny_next_) {
    deny_next_ = false;
    location += "error=access_denied&state=" + state;
  } else {
    std::vector<std::string> scopes;
    for (const auto& s : words(r.query_param("scope").value_or(""))) {
      if (!granted_ || std::ranges::find(*granted_, s) != granted_->end()) scopes.push_back(s);
    }
    const std::string code = "4/0A" + random_base64url(24);
    codes_[code] = {channel_, scopes, redirect};
    location += "state=" + state + "&code=" + net::url_encode(code) +
                "&scope=" + net::url_encode(joined(scopes)) + "&authuser=0&prompt=consent";
  }
  ServerResponse reply = ServerResponse::text(302, "");
  reply.headers.set("Location", location);
  return reply;
}

Json GoogleFake::Impl::grant(const FakeYouTubeChannel& channel,
                             const std::vector<std::string>& scopes, bool with_refresh,
                             const std::string& refresh_token) {
  Json body = example(with_refresh ? "oauth_token" : "oauth_refresh");
  const std::string access = "ya29.a0" + random_base64url(30);
  tokens_[access] = {channel.id, scopes, false, true, refresh_token};
  issued_.push_back(access);
  if (with_refresh) {
    tokens_[refresh_token] = {channel.id, scopes, true, true, access};
    issued_.push_back(refresh_token);
    body["refresh_token"] = refresh_token;
  }
  channels_[channel.id] = channel;
  body["access_token"] = access;
  body["expires_in"] = 3599;
  body["scope"] = joined(scopes);
  return body;
}

ServerResponse GoogleFake::Impl::token(const ServerRequest& r) {
  std::chrono::milliseconds delay{0};
  {
    const std::lock_guard lock(mutex_);
    delay = token_delay_;
  }
  if (delay.count() > 0) stopping_.wait_for(delay);
  const std::lock_guard lock(mutex_);
  if (form_value(r.body, "client_id") != CLIENT_ID ||
      form_value(r.body, "client_secret") != CLIENT_SECRET) {
    return json_reply(401, Json{{"error", "invalid_client"},
                                {"error_description", "The OAuth client was not found."}});
  }
  const std::string type = form_value(r.body, "grant_type");
  if (type == "authorization_code") {
    const auto it = codes_.find(form_value(r.body, "code"));
    if (it == codes_.end()) return json_reply(400, example("oauth_invalid_grant"));
    if (it->second.redirect_uri != form_value(r.body, "redirect_uri")) {
      return json_reply(
          400, Json{{"error", "redirect_uri_mismatch"}, {"error_description", "Bad Request"}});
    }
    const Code code = it->second;
    codes_.erase(it);  // a code is used once
    return json_reply(200, grant(code.channel, code.scopes, true, "1//0g" + random_base64url(40)));
  }
  if (type == "refresh_token") {
    const std::string refresh = form_value(r.body, "refresh_token");
    const auto it = tokens_.find(refresh);
    if (fail_refreshes_ || it == tokens_.end() || !it->second.refresh || !it->second.valid) {
      return json_reply(400, example("oauth_invalid_grant"));
    }
    // Google keeps the refresh token: the reply carries a new access token only.
    const Token old = it->second;
    Json body = grant(channels_[old.channel_id], old.scopes, false, refresh);
    it->second.partner = body["access_token"];
    return json_reply(200, body);
  }
  return json_reply(400, Json{{"error", "unsupported_grant_type"},
                              {"error_description", "Invalid grant_type: " + type}});
}

ServerResponse GoogleFake::Impl::revoke(const ServerRequest& r) {
  const std::lock_guard lock(mutex_);
  const auto it = tokens_.find(form_value(r.body, "token"));
  if (it == tokens_.end() || !it->second.valid) {
    return json_reply(
        400, Json{{"error", "invalid_token"}, {"error_description", "Token expired or revoked"}});
  }
  revoked_.push_back(it->first);
  for (auto& [text, token] : tokens_) {
    if (token.channel_id == it->second.channel_id) token.valid = false;
  }
  return json_reply(200, Json::object());
}

ServerResponse GoogleFake::Impl::api(const ServerRequest& r) {
  const std::string path = r.path().substr(std::string("/youtube/v3").size());
  if (path == "/liveChat/messages" && r.method == "GET") {
    // The poll checks its token itself: its error answers come first, as a busy server's would.
    return list_messages(r);
  }
  const std::lock_guard lock(mutex_);
  const std::string header = r.headers.get_or("Authorization", "");
  const auto it = header.starts_with("Bearer ") ? tokens_.find(header.substr(7)) : tokens_.end();
  if (it == tokens_.end() || it->second.refresh || !it->second.valid) {
    return api_error("error_authError");
  }
  if (path == "/channels" && r.method == "GET") return channels(r, it->second);
  if (path == "/liveBroadcasts" && r.method == "GET") return broadcasts(r, it->second);
  if (path == "/liveChat/messages" && r.method == "POST") return insert_message(r, it->second);
  return json_reply(404, Json{{"error", {{"code", 404}, {"message", "Not Found"}}}});
}

ServerResponse GoogleFake::Impl::channels(const ServerRequest& r, const Token& token) {
  if (r.query_param("mine").value_or("") != "true" || !r.query_param("part")) {
    return api_error("error_incompatibleParameters", "missingRequiredParameter");
  }
  Json body = example("channels_list");
  const FakeYouTubeChannel& channel = channels_[token.channel_id];
  Json& item = body["items"][0];
  item["id"] = channel.id;
  item["snippet"]["title"] = channel.title;
  item["snippet"]["localized"]["title"] = channel.title;
  if (channel.handle.empty()) {
    item["snippet"].erase("customUrl");
  } else {
    item["snippet"]["customUrl"] = channel.handle;
  }
  return json_reply(200, body);
}

// Exactly one filter, as the page says; authorized requests list the user's own broadcasts.
ServerResponse GoogleFake::Impl::broadcasts(const ServerRequest& r, const Token& token) {
  const bool by_status = r.query_param("broadcastStatus").has_value();
  const bool by_mine = r.query_param("mine").has_value();
  const bool by_id = r.query_param("id").has_value();
  if (by_status + by_mine + by_id != 1 || !r.query_param("part")) {
    return api_error("error_incompatibleParameters");
  }
  const std::string status = r.query_param("broadcastStatus").value_or("all");
  Json body = example("live_broadcasts_list");
  const Json documented = body["items"][0];
  body["items"] = Json::array();
  for (const auto& chat_id : chat_order_) {
    const Chat& chat = chats_[chat_id];
    if (chat.channel_id != token.channel_id) continue;
    if (by_status && status == "active" && !chat.live) continue;
    if (by_status && status == "completed" && chat.live) continue;
    Json item = documented;
    item["id"] = chat.broadcast_id;
    item["snippet"]["channelId"] = chat.channel_id;
    item["snippet"]["liveChatId"] = chat_id;
    item["status"]["lifeCycleStatus"] = chat.live ? "live" : "complete";
    body["items"].push_back(item);
  }
  body["pageInfo"] = {{"totalResults", body["items"].size()},
                      {"resultsPerPage", body["items"].size()}};
  return json_reply(200, body);
}

Json GoogleFake::Impl::page(const std::string& chat_id, std::size_t from, std::size_t to) {
  Chat& chat = chats_[chat_id];
  Json body = example("live_chat_messages_list");
  body["items"] = Json::array();
  for (std::size_t i = from; i < to; ++i) body["items"].push_back(chat.messages[i]);
  const std::string next = random_base64url(18);
  page_tokens_[next] = {chat_id, to, Clock::now()};
  body["nextPageToken"] = next;
  body["pollingIntervalMillis"] = chat.polling_interval_ms;
  body["pageInfo"] = {{"totalResults", to - from}, {"resultsPerPage", to - from}};
  if (chat.ended == ChatEnd::OfflinePage) body["offlineAt"] = rfc3339_now();
  return body;
}

ServerResponse GoogleFake::Impl::list_messages(const ServerRequest& r) {
  const std::lock_guard lock(mutex_);
  const std::string header = r.headers.get_or("Authorization", "");
  const auto token = header.starts_with("Bearer ") ? tokens_.find(header.substr(7)) : tokens_.end();
  if (token == tokens_.end() || token->second.refresh || !token->second.valid) {
    return api_error("error_authError");
  }
  const std::string chat_id = r.query_param("liveChatId").value_or("");
  const std::string page_token = r.query_param("pageToken").value_or("");
  if (!r.query_param("part") || chat_id.empty()) {
    return api_error("error_incompatibleParameters", "missingRequiredParameter");
  }
  if (!page_token.empty()) {
    if (raw_poll_) {
      const auto [status, body, type] = *raw_poll_;
      raw_poll_.reset();
      return ServerResponse::text(status, body, type);
    }
    if (failing_polls_ > 0) {
      --failing_polls_;
      return api_error(
          failing_reason_ == "quotaExceeded" ? "error_quotaExceeded" : "error_rateLimitExceeded",
          failing_reason_);
    }
  }
  const auto found = chats_.find(chat_id);
  if (found == chats_.end()) return api_error("error_liveChatNotFound");
  Chat& chat = found->second;
  std::size_t from =
      chat.messages.size() > HISTORY_MESSAGES ? chat.messages.size() - HISTORY_MESSAGES : 0;
  if (!page_token.empty()) {
    const auto it = page_tokens_.find(page_token);
    if (it == page_tokens_.end() || it->second.chat_id != chat_id) {
      return api_error("error_incompatibleParameters", "invalidPageToken");
    }
    if (Clock::now() - it->second.issued < std::chrono::milliseconds(chat.polling_interval_ms)) {
      ++too_soon_;
      return api_error("error_rateLimitExceeded");
    }
    from = it->second.next;
  }
  const bool read_to_end = chat.ended == ChatEnd::EndedMessage && from >= chat.ended_after;
  if (chat.ended == ChatEnd::EndedError || read_to_end) return api_error("error_liveChatEnded");
  long long max_results = DEFAULT_MAX_RESULTS;
  if (const auto m = r.query_param("maxResults")) {
    max_results = std::clamp(parse_int(*m).value_or(DEFAULT_MAX_RESULTS), 200LL, 2000LL);
  }
  const std::size_t to =
      std::min(chat.messages.size(), from + static_cast<std::size_t>(max_results));
  return json_reply(200, page(chat_id, from, to));
}

ServerResponse GoogleFake::Impl::insert_message(const ServerRequest& r, const Token& token) {
  const auto allowed = [&](const char* scope) {
    return std::ranges::find(token.scopes, scope) != token.scopes.end();
  };
  if (!allowed(SCOPE_FORCE_SSL) && !allowed("https://www.googleapis.com/auth/youtube")) {
    return api_error("error_forbidden");
  }
  const auto body = parse_json(r.body);
  if (r.query_param("part").value_or("") != "snippet" || !body || !body->is_object()) {
    return api_error("error_incompatibleParameters", "missingRequiredParameter");
  }
  const Json snippet = body->value("snippet", Json::object());
  const std::string chat_id = snippet.value("liveChatId", "");
  const Json details = snippet.value("textMessageDetails", Json::object());
  const std::string text = details.value("messageText", "");
  const auto chat = chats_.find(chat_id);
  if (chat == chats_.end()) return api_error("error_liveChatNotFound");
  if (chat->second.ended) return api_error("error_liveChatEnded");
  if (snippet.value("type", "") != "textMessageEvent" || text.empty() || text.size() > 800) {
    return api_error("error_messageTextInvalid");
  }
  inserted_.push_back(text);
  const FakeYouTubeChannel& author = channels_[token.channel_id];
  Json message = example("message_textMessageEvent");
  message["id"] = "LCC." + random_base64url(24);
  message["snippet"]["liveChatId"] = chat_id;
  message["snippet"]["authorChannelId"] = author.id;
  message["snippet"]["publishedAt"] = rfc3339_now();
  message["snippet"]["displayMessage"] = text;
  message["snippet"]["textMessageDetails"]["messageText"] = text;
  message["authorDetails"]["channelId"] = author.id;
  message["authorDetails"]["displayName"] = author.title;
  message["authorDetails"]["isChatOwner"] = true;
  // The streamer's own line shows in the chat, as any other.
  chat->second.messages.push_back(message);
  Json reply = example("live_chat_messages_insert");
  reply["id"] = message["id"];
  reply["snippet"] = message["snippet"];
  return json_reply(200, reply);
}

GoogleFake::Impl::Chat* GoogleFake::Impl::live_chat_of(const std::string& channel_id) {
  for (auto it = chat_order_.rbegin(); it != chat_order_.rend(); ++it) {
    Chat& chat = chats_[*it];
    if (chat.channel_id == channel_id && chat.live) return &chat;
  }
  return nullptr;
}

GoogleFake::GoogleFake() : impl_(std::make_unique<Impl>()) {}
GoogleFake::~GoogleFake() = default;

std::string GoogleFake::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port_);
}

Json GoogleFake::config_section() const {
  return Json{{"client_id", CLIENT_ID},
              {"client_secret", CLIENT_SECRET},
              {"auth_url", base_url() + "/o/oauth2/v2/auth"},
              {"token_url", base_url() + "/token"},
              {"api_url", base_url() + "/youtube/v3"}};
}

void GoogleFake::sign_in_as(const FakeYouTubeChannel& channel,
                            std::optional<std::vector<std::string>> granted) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->channel_ = channel;
  impl_->channels_[channel.id] = channel;
  impl_->granted_ = std::move(granted);
}
void GoogleFake::deny_next_sign_in() {
  const std::lock_guard lock(impl_->mutex_);
  impl_->deny_next_ = true;
}
void GoogleFake::hang_token_endpoint(std::chrono::milliseconds delay) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->token_delay_ = delay;
}
void GoogleFake::fail_refreshes(bool fail) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->fail_refreshes_ = fail;
}
void GoogleFake::expire_access_tokens() {
  const std::lock_guard lock(impl_->mutex_);
  for (auto& [text, token] : impl_->tokens_) {
    if (!token.refresh) token.valid = false;
  }
}
std::vector<std::string> GoogleFake::issued_tokens() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->issued_;
}
std::vector<std::string> GoogleFake::revoked_tokens() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->revoked_;
}

std::string GoogleFake::start_broadcast(const std::string& channel_id) {
  const std::lock_guard lock(impl_->mutex_);
  const std::string chat_id = "KicKGFVD" + random_base64url(30);
  Impl::Chat chat;
  chat.channel_id = channel_id;
  chat.broadcast_id = random_base64url(8);
  impl_->chats_[chat_id] = chat;
  impl_->chat_order_.push_back(chat_id);
  return chat_id;
}

void GoogleFake::end_chat(const std::string& channel_id, ChatEnd how) {
  const std::lock_guard lock(impl_->mutex_);
  Impl::Chat* chat = impl_->live_chat_of(channel_id);
  if (!chat) throw std::runtime_error("no live chat to end for " + channel_id);
  if (how == ChatEnd::EndedMessage) {
    Json message = example("message_chatEndedEvent");
    message["id"] = "LCC." + random_base64url(24);
    message["snippet"]["publishedAt"] = rfc3339_now();
    chat->messages.push_back(message);
    chat->ended_after = chat->messages.size();
  }
  chat->live = false;
  chat->ended = how;
}

std::string GoogleFake::add_message(const std::string& channel_id, const std::string& type,
                                    const Json& fields) {
  const std::lock_guard lock(impl_->mutex_);
  Impl::Chat* chat = impl_->live_chat_of(channel_id);
  if (!chat) throw std::runtime_error("no live chat for " + channel_id);
  Json message = example("message_" + type);
  std::string chat_id;
  for (const auto& [id, c] : impl_->chats_) {
    if (&c == chat) chat_id = id;
  }
  message["id"] = "LCC." + random_base64url(24);
  message["snippet"]["liveChatId"] = chat_id;
  message["snippet"]["publishedAt"] = rfc3339_now();
  message.merge_patch(fields);
  const auto author = fields.find("authorDetails");
  if (author != fields.end() && author->contains("channelId") &&
      !(fields.contains("snippet") && fields["snippet"].contains("authorChannelId"))) {
    message["snippet"]["authorChannelId"] = (*author)["channelId"];
  }
  chat->messages.push_back(message);
  return message.value("id", "");
}

void GoogleFake::set_polling_interval(const std::string& channel_id, long long millis) {
  const std::lock_guard lock(impl_->mutex_);
  for (auto& [id, chat] : impl_->chats_) {
    if (chat.channel_id == channel_id) chat.polling_interval_ms = millis;
  }
}

void GoogleFake::fail_next_polls(int count, const std::string& reason) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->failing_polls_ = count;
  impl_->failing_reason_ = reason;
}

void GoogleFake::answer_next_poll(int status, std::string body, std::string content_type) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->raw_poll_ = std::make_tuple(status, std::move(body), std::move(content_type));
}

int GoogleFake::too_soon_polls() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->too_soon_;
}

std::vector<std::string> GoogleFake::inserted_messages() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->inserted_;
}

std::vector<FakeGoogleRequest> GoogleFake::requests() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->requests_;
}

std::vector<FakeGoogleRequest> GoogleFake::requests_to(const std::string& method,
                                                       const std::string& path) const {
  std::vector<FakeGoogleRequest> out;
  for (auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace lirra::fakes
