#include "fakes/twitch_fake.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "base/event_flag.h"
#include "base/files.h"
#include "base/random.h"
#include "base/threads.h"
#include "net/http_server.h"
#include "net/url.h"

namespace lirra::fakes {

namespace {

using Clock = std::chrono::steady_clock;
using net::ServerRequest;
using net::ServerResponse;

Json example(const std::string& name) {
  const auto file = read_json_file(TwitchFake::examples_dir() / (name + ".json"));
  if (!file || !file->contains("example")) {
    throw std::runtime_error("missing documented example " + name);
  }
  return (*file)["example"];
}

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch() %
                                                                          std::chrono::seconds(1))
                         .count();
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%09lldZ", static_cast<long long>(nanos));
  return std::string(text) + fraction;
}

std::string uuid() {
  const std::string h = random_hex(16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

ServerResponse json_reply(int status, const Json& body) {
  return ServerResponse::json(status, body.dump());
}

// Twitch's error shape: {"error": reason phrase, "status": n, "message": text}.
ServerResponse helix_error(int status, const std::string& error, const std::string& message) {
  return json_reply(status, Json{{"error", error}, {"status", status}, {"message", message}});
}

std::string form_value(const std::string& body, const char* name) {
  return net::query_value(body, name).value_or("");
}

// Scopes each EventSub type needs, as the subscription types page lists them.
const std::map<std::string, std::pair<std::string, std::string>>& eventsub_scopes() {
  static const std::map<std::string, std::pair<std::string, std::string>> SCOPES{
      {"channel.chat.message", {"1", "user:read:chat"}},
      {"channel.cheer", {"1", "bits:read"}},
      {"channel.channel_points_custom_reward_redemption.add", {"1", "channel:read:redemptions"}},
      {"channel.subscribe", {"1", "channel:read:subscriptions"}},
      {"channel.subscription.message", {"1", "channel:read:subscriptions"}},
      {"channel.subscription.gift", {"1", "channel:read:subscriptions"}},
      {"channel.follow", {"2", "moderator:read:followers"}},
      {"channel.chat.message_delete", {"1", "user:read:chat"}},
      {"channel.chat.clear_user_messages", {"1", "user:read:chat"}},
      {"channel.ban", {"1", "channel:moderate"}},
  };
  return SCOPES;
}

}  // namespace

std::filesystem::path TwitchFake::examples_dir() {
  return LIRRA_TWITCH_EXAMPLES;
}

class TwitchFake::Impl {
 public:
  Impl();
  ~Impl();

  ServerResponse handle(const ServerRequest& r);

  struct Token {
    std::string user_id;
    std::vector<std::string> scopes;
    bool refresh = false;
    bool valid = true;
    std::string partner;  // the other token of the same grant
  };
  struct Connection {
    std::string session_id;
    std::shared_ptr<net::WebSocketPeer> peer;
    int keepalive = 10;
    Clock::time_point welcomed_at = Clock::now();
    Clock::time_point last_sent = Clock::now();
    std::optional<Clock::time_point> close_at;
  };
  struct Session {
    std::shared_ptr<Connection> current;
    std::vector<std::shared_ptr<Connection>> retiring;
    std::string reconnect_token;
    bool silent = false;
  };
  struct Code {
    FakeTwitchUser user;
    std::vector<std::string> scopes;
    std::string redirect_uri;
  };

  ServerResponse authorize(const ServerRequest& r);
  ServerResponse token(const ServerRequest& r);
  ServerResponse validate(const ServerRequest& r);
  ServerResponse revoke(const ServerRequest& r);
  ServerResponse helix(const ServerRequest& r);
  ServerResponse helix_call(const ServerRequest& r, const Token& token, const std::string& path);
  ServerResponse subscriptions_route(const ServerRequest& r, const Token& token);
  ServerResponse rewards_route(const ServerRequest& r, const Token& token);
  ServerResponse eventsub_socket(const ServerRequest& r);
  Json grant(const FakeTwitchUser& user, const std::vector<std::string>& scopes);
  bool send(Connection& c, const Json& message);
  Json session_message(const char* example_name, const Connection& c);
  void tick();
  std::vector<std::shared_ptr<Connection>> connections_of(const std::string& broadcaster_id);

  mutable std::mutex mutex_;
  net::HttpServer server_;
  unsigned short port_ = 0;

  FakeTwitchUser user_{"1971641", "streamer", "Streamer"};
  std::optional<std::vector<std::string>> granted_;
  bool deny_next_ = false;
  std::chrono::milliseconds token_delay_{0};
  bool fail_refreshes_ = false;
  std::map<std::string, FakeTwitchUser> users_;
  std::map<std::string, Code> codes_;
  std::map<std::string, Token> tokens_;
  std::vector<std::string> issued_;
  int rate_limited_ = 0;
  int failing_ = 0;
  int failing_status_ = 500;
  std::string failing_body_, failing_type_;
  std::vector<FakeRequest> requests_;
  std::map<std::string, Json> rewards_;  // by broadcaster id: a list
  Json redemption_updates_ = Json::array();
  std::vector<std::string> chat_;
  std::vector<FakeSubscription> subscriptions_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::string> broadcaster_of_session_;

  EventFlag stopping_;
  std::thread ticker_;
};

TwitchFake::Impl::Impl()
    : server_([this](const ServerRequest& r) { return handle(r); },
              [] {
                net::HttpServerOptions o;
                o.thread_name = "lirra-twfake";
                o.max_connections = 2048;
                return o;
              }()) {
  port_ = server_.start("127.0.0.1", 0);
  ticker_ = start_thread("lirra-twfake-tick", [this] {
    while (!stopping_.wait_for(std::chrono::milliseconds(100))) tick();
  });
}

TwitchFake::Impl::~Impl() {
  stopping_.set();
  if (ticker_.joinable()) ticker_.join();
  server_.stop();
}

ServerResponse TwitchFake::Impl::handle(const ServerRequest& r) {
  const std::string path = r.path();
  if (path == "/ws") return eventsub_socket(r);
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back({r.method, path, r.query(), r.headers.get_or("Authorization", ""),
                         r.headers.get_or("Client-Id", ""), r.body});
  }
  if (path == "/oauth2/authorize" && r.method == "GET") return authorize(r);
  if (path == "/oauth2/token" && r.method == "POST") return token(r);
  if (path == "/oauth2/validate" && r.method == "GET") return validate(r);
  if (path == "/oauth2/revoke" && r.method == "POST") return revoke(r);
  if (path.starts_with("/helix/")) return helix(r);
  return helix_error(404, "Not Found", "no such endpoint");
}

// What the browser sees: Twitch's sign-in, already signed in, sends it back with a code.
ServerResponse TwitchFake::Impl::authorize(const ServerRequest& r) {
  const std::lock_guard lock(mutex_);
  const std::string redirect = r.query_param("redirect_uri").value_or("");
  if (r.query_param("client_id").value_or("") != CLIENT_ID || redirect.empty() ||
      r.query_param("response_type").value_or("") != "code") {
    return ServerResponse::text(400, "<html><body>redirect mismatch</body></html>",
                                "text/html; charset=utf-8");
  }
  const std::string state = net::url_encode(r.query_param("state").value_or(""));
  std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
  if (deny_next_) {
    deny_next_ = false;
    location += "error=access_denied&error_description=The+user+denied+you+access&state=" + state;
  } else {
    std::vector<std::string> asked;
    std::string scope_text = r.query_param("scope").value_or("");
    for (std::size_t at = 0; at < scope_text.size();) {
      const auto space = scope_text.find(' ', at);
      const auto word = scope_text.substr(at, space - at);
      if (!word.empty()) asked.push_back(word);
      at = space == std::string::npos ? scope_text.size() : space + 1;
    }
    std::vector<std::string> scopes;
    for (const auto& s : asked) {
      if (!granted_ || std::ranges::find(*granted_, s) != granted_->end()) scopes.push_back(s);
    }
    const std::string code = random_hex(15);
    codes_[code] = {user_, scopes, redirect};
    std::string granted_text;
    for (const auto& s : scopes) granted_text += (granted_text.empty() ? "" : " ") + s;
    location += "code=" + code + "&scope=" + net::url_encode(granted_text) + "&state=" + state;
  }
  ServerResponse reply = ServerResponse::text(302, "");
  reply.headers.set("Location", location);
  return reply;
}

Json TwitchFake::Impl::grant(const FakeTwitchUser& user, const std::vector<std::string>& scopes) {
  Json body = example("oauth_token");
  const std::string access = random_hex(15);
  const std::string refresh = random_hex(24);
  tokens_[access] = {user.id, scopes, false, true, refresh};
  tokens_[refresh] = {user.id, scopes, true, true, access};
  issued_.push_back(access);
  issued_.push_back(refresh);
  users_[user.id] = user;
  body["access_token"] = access;
  body["refresh_token"] = refresh;
  body["expires_in"] = 14124;
  body["scope"] = scopes;
  return body;
}

ServerResponse TwitchFake::Impl::token(const ServerRequest& r) {
  std::chrono::milliseconds delay{0};
  {
    const std::lock_guard lock(mutex_);
    delay = token_delay_;
  }
  if (delay.count() > 0) stopping_.wait_for(delay);
  const std::lock_guard lock(mutex_);
  if (form_value(r.body, "client_id") != CLIENT_ID ||
      form_value(r.body, "client_secret") != CLIENT_SECRET) {
    return json_reply(403, Json{{"status", 403}, {"message", "invalid client secret"}});
  }
  const std::string type = form_value(r.body, "grant_type");
  if (type == "authorization_code") {
    const auto it = codes_.find(form_value(r.body, "code"));
    if (it == codes_.end() || it->second.redirect_uri != form_value(r.body, "redirect_uri")) {
      return json_reply(400, Json{{"status", 400}, {"message", "Invalid authorization code"}});
    }
    const Code code = it->second;
    codes_.erase(it);  // a code is used once
    return json_reply(200, grant(code.user, code.scopes));
  }
  if (type == "refresh_token") {
    const auto it = tokens_.find(form_value(r.body, "refresh_token"));
    if (fail_refreshes_ || it == tokens_.end() || !it->second.refresh || !it->second.valid) {
      return json_reply(400, example("oauth_refresh_invalid"));
    }
    const Token old = it->second;
    it->second.valid = false;
    if (const auto access = tokens_.find(old.partner); access != tokens_.end()) {
      access->second.valid = false;
    }
    return json_reply(200, grant(users_[old.user_id], old.scopes));
  }
  return json_reply(400, Json{{"status", 400}, {"message", "missing grant_type"}});
}

ServerResponse TwitchFake::Impl::validate(const ServerRequest& r) {
  const std::lock_guard lock(mutex_);
  const std::string header = r.headers.get_or("Authorization", "");
  const auto it = header.starts_with("OAuth ") ? tokens_.find(header.substr(6)) : tokens_.end();
  if (it == tokens_.end() || it->second.refresh || !it->second.valid) {
    return json_reply(401, example("oauth_validate_invalid"));
  }
  Json body = example("oauth_validate");
  body["client_id"] = CLIENT_ID;
  body["login"] = users_[it->second.user_id].login;
  body["scopes"] = it->second.scopes;
  body["user_id"] = it->second.user_id;
  body["expires_in"] = 14000;
  return json_reply(200, body);
}

ServerResponse TwitchFake::Impl::revoke(const ServerRequest& r) {
  const std::lock_guard lock(mutex_);
  if (form_value(r.body, "client_id") != CLIENT_ID) {
    return json_reply(400, Json{{"status", 400}, {"message", "invalid client"}});
  }
  const auto it = tokens_.find(form_value(r.body, "token"));
  if (it == tokens_.end())
    return json_reply(400, Json{{"status", 400}, {"message", "Invalid token"}});
  it->second.valid = false;
  if (const auto partner = tokens_.find(it->second.partner); partner != tokens_.end()) {
    partner->second.valid = false;
  }
  return ServerResponse::text(200, "");
}

ServerResponse TwitchFake::Impl::helix(const ServerRequest& r) {
  const std::lock_guard lock(mutex_);
  if (failing_ > 0) {
    --failing_;
    return ServerResponse::text(failing_status_, failing_body_, failing_type_);
  }
  const auto reset = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     1;
  ServerResponse reply;
  if (rate_limited_ > 0) {
    --rate_limited_;
    reply = helix_error(429, "Too Many Requests", "Too Many Requests");
  } else {
    const std::string header = r.headers.get_or("Authorization", "");
    const auto it = header.starts_with("Bearer ") ? tokens_.find(header.substr(7)) : tokens_.end();
    if (r.headers.get_or("Client-Id", "") != CLIENT_ID) {
      reply = helix_error(401, "Unauthorized", "Client ID and OAuth token do not match");
    } else if (it == tokens_.end() || it->second.refresh || !it->second.valid) {
      reply = helix_error(401, "Unauthorized", "Invalid OAuth token");
    } else {
      reply = helix_call(r, it->second, r.path().substr(6));
    }
  }
  reply.headers.set("Ratelimit-Limit", "800");
  reply.headers.set("Ratelimit-Remaining", reply.status == 429 ? "0" : "799");
  reply.headers.set("Ratelimit-Reset", std::to_string(reset));
  return reply;
}

ServerResponse TwitchFake::Impl::helix_call(const ServerRequest& r, const Token& token,
                                            const std::string& path) {
  const auto has_scope = [&](const char* scope) {
    return std::ranges::find(token.scopes, scope) != token.scopes.end();
  };
  if (path == "/users" && r.method == "GET") {
    Json body = example("helix_get_users");
    const FakeTwitchUser& user = users_[token.user_id];
    body["data"][0]["id"] = user.id;
    body["data"][0]["login"] = user.login;
    body["data"][0]["display_name"] = user.display_name;
    body["data"][0].erase("email");  // only with user:read:email
    return json_reply(200, body);
  }
  if (path == "/eventsub/subscriptions") return subscriptions_route(r, token);
  if (path == "/channel_points/custom_rewards/redemptions" && r.method == "PATCH") {
    if (!has_scope("channel:manage:redemptions")) {
      return helix_error(401, "Unauthorized", "Missing scope: channel:manage:redemptions");
    }
    const auto body = parse_json(r.body);
    const std::string status = body && body->is_object() ? body->value("status", "") : "";
    if (r.query_param("broadcaster_id").value_or("") != token.user_id ||
        (status != "FULFILLED" && status != "CANCELED")) {
      return helix_error(400, "Bad Request", "invalid redemption update");
    }
    const std::string reward_id = r.query_param("reward_id").value_or("");
    const Json& rewards = rewards_[token.user_id];
    if (!std::ranges::any_of(rewards, [&](const Json& w) { return w["id"] == reward_id; })) {
      return helix_error(403, "Forbidden",
                         "The reward was not created by the client ID in the request");
    }
    redemption_updates_.push_back(
        {{"id", r.query_param("id").value_or("")}, {"reward_id", reward_id}, {"status", status}});
    Json reply = example("helix_update_redemption_status");
    reply["data"][0]["id"] = r.query_param("id").value_or("");
    reply["data"][0]["status"] = status;
    reply["data"][0]["reward"]["id"] = reward_id;
    return json_reply(200, reply);
  }
  if (path == "/channel_points/custom_rewards") {
    if (!has_scope("channel:manage:redemptions")) {
      return helix_error(401, "Unauthorized", "Missing scope: channel:manage:redemptions");
    }
    return rewards_route(r, token);
  }
  if (path == "/chat/messages" && r.method == "POST") {
    if (!has_scope("user:write:chat")) {
      return helix_error(401, "Unauthorized", "Missing scope: user:write:chat");
    }
    const auto body = parse_json(r.body);
    if (!body || !body->is_object() || body->value("sender_id", "") != token.user_id ||
        !(*body)["message"].is_string() || (*body)["message"].get<std::string>().empty()) {
      return helix_error(400, "Bad Request", "invalid chat message");
    }
    chat_.push_back((*body)["message"].get<std::string>());
    Json reply = example("helix_send_chat_message");
    reply["data"][0]["message_id"] = uuid();
    return json_reply(200, reply);
  }
  return helix_error(404, "Not Found", "no such endpoint");
}

ServerResponse TwitchFake::Impl::subscriptions_route(const ServerRequest& r, const Token& token) {
  if (r.method == "DELETE") {
    const std::string id = r.query_param("id").value_or("");
    const auto erased = std::erase_if(subscriptions_, [&](const auto& s) { return s.id == id; });
    return erased ? ServerResponse::text(204, "")
                  : helix_error(404, "Not Found", "subscription not found");
  }
  if (r.method != "POST") return helix_error(405, "Method Not Allowed", "");
  const auto body = parse_json(r.body);
  if (!body || !body->is_object()) return helix_error(400, "Bad Request", "invalid body");
  const std::string type = body->value("type", "");
  const std::string version = body->value("version", "");
  const auto known = eventsub_scopes().find(type);
  if (known == eventsub_scopes().end() || known->second.first != version) {
    return helix_error(400, "Bad Request", "unsupported subscription type or version");
  }
  if (std::ranges::find(token.scopes, known->second.second) == token.scopes.end()) {
    return helix_error(403, "Forbidden", "subscription missing proper authorization");
  }
  const Json condition = body->value("condition", Json::object());
  const Json transport = body->value("transport", Json::object());
  const std::string session_id = transport.value("session_id", "");
  const auto session = sessions_.find(session_id);
  if (transport.value("method", "") != "websocket" || session == sessions_.end() ||
      !session->second.current) {
    return helix_error(400, "Bad Request",
                       "websocket transport session does not exist or has already disconnected");
  }
  if (condition.value("broadcaster_user_id", "") != token.user_id) {
    return helix_error(403, "Forbidden", "subscription missing proper authorization");
  }
  for (const auto& s : subscriptions_) {
    if (s.type == type && s.session_id == session_id && s.status == "enabled") {
      return helix_error(409, "Conflict", "subscription already exists");
    }
  }
  FakeSubscription sub{uuid(), type, version, session_id, "enabled", condition};
  subscriptions_.push_back(sub);
  broadcaster_of_session_[session_id] = token.user_id;
  Json reply = example("helix_create_eventsub_subscription");
  Json& row = reply["data"][0];
  row["id"] = sub.id;
  row["status"] = "enabled";
  row["type"] = type;
  row["version"] = version;
  row["condition"] = condition;
  row["created_at"] = rfc3339_now();
  row["transport"] = {
      {"method", "websocket"}, {"session_id", session_id}, {"connected_at", rfc3339_now()}};
  row["cost"] = 0;
  return json_reply(202, reply);
}

ServerResponse TwitchFake::Impl::rewards_route(const ServerRequest& r, const Token& token) {
  if (r.query_param("broadcaster_id").value_or("") != token.user_id) {
    return helix_error(403, "Forbidden", "broadcaster_id does not match the token");
  }
  Json& rewards = rewards_[token.user_id];
  if (!rewards.is_array()) rewards = Json::array();
  const std::string id = r.query_param("id").value_or("");
  const auto find = [&]() -> Json* {
    for (auto& w : rewards) {
      if (w["id"] == id) return &w;
    }
    return nullptr;
  };
  if (r.method == "GET") return json_reply(200, Json{{"data", rewards}});
  if (r.method == "DELETE") {
    if (!find()) return helix_error(404, "Not Found", "reward not found");
    Json kept = Json::array();
    for (const auto& w : rewards) {
      if (w["id"] != id) kept.push_back(w);
    }
    rewards = std::move(kept);
    return ServerResponse::text(204, "");
  }
  const auto body = parse_json(r.body);
  if (!body || !body->is_object()) return helix_error(400, "Bad Request", "invalid body");
  const auto apply = [&](Json& reward) {
    for (const char* name : {"title", "cost", "prompt", "is_enabled", "is_user_input_required"}) {
      if (body->contains(name)) reward[name] = (*body)[name];
    }
  };
  if (r.method == "POST") {
    const std::string title = body->value("title", "");
    if (title.empty() || title.size() > 45 || !body->contains("cost")) {
      return helix_error(400, "Bad Request", "Missing required parameter");
    }
    for (const auto& w : rewards) {
      if (w["title"] == title) {
        return helix_error(400, "Bad Request", "CREATE_CUSTOM_REWARD_DUPLICATE_REWARD");
      }
    }
    Json reward = example("helix_create_custom_rewards")["data"][0];
    reward["broadcaster_id"] = token.user_id;
    reward["broadcaster_login"] = users_[token.user_id].login;
    reward["broadcaster_name"] = users_[token.user_id].display_name;
    reward["id"] = uuid();
    apply(reward);
    rewards.push_back(reward);
    return json_reply(200, Json{{"data", Json::array({reward})}});
  }
  if (r.method == "PATCH") {
    Json* reward = find();
    if (!reward) return helix_error(404, "Not Found", "reward not found");
    apply(*reward);
    return json_reply(200, Json{{"data", Json::array({*reward})}});
  }
  return helix_error(405, "Method Not Allowed", "");
}

Json TwitchFake::Impl::session_message(const char* example_name, const Connection& c) {
  Json message = example(example_name);
  message["metadata"]["message_id"] = uuid();
  message["metadata"]["message_timestamp"] = rfc3339_now();
  if (message["payload"].contains("session")) {
    message["payload"]["session"]["id"] = c.session_id;
    message["payload"]["session"]["connected_at"] = rfc3339_now();
  }
  return message;
}

bool TwitchFake::Impl::send(Connection& c, const Json& message) {
  c.last_sent = Clock::now();
  return c.peer && c.peer->send(message.dump());
}

ServerResponse TwitchFake::Impl::eventsub_socket(const ServerRequest& r) {
  int keepalive = 10;
  if (const auto k = r.query_param("keepalive_timeout_seconds")) {
    try {
      keepalive = std::clamp(std::stoi(*k), 10, 600);
    } catch (...) {
    }
  }
  const std::string reconnect = r.query_param("reconnect").value_or("");
  auto handlers = std::make_shared<net::WebSocketHandlers>();
  auto connection = std::make_shared<Connection>();
  connection->keepalive = keepalive;
  handlers->on_open = [this, connection,
                       reconnect](const std::shared_ptr<net::WebSocketPeer>& peer) {
    const std::lock_guard lock(mutex_);
    connection->peer = peer;
    std::string session_id;
    for (auto& [id, session] : sessions_) {
      if (!reconnect.empty() && session.reconnect_token == reconnect) session_id = id;
    }
    if (!reconnect.empty() && session_id.empty()) {
      peer->close();  // 4007: invalid reconnect
      return;
    }
    if (session_id.empty()) session_id = random_base64url(21);
    connection->session_id = session_id;
    Session& session = sessions_[session_id];
    if (session.current) {
      // The replacement is welcomed; the old connection closes a moment later.
      session.current->close_at = Clock::now() + std::chrono::milliseconds(200);
      session.retiring.push_back(session.current);
      session.reconnect_token.clear();
    }
    session.current = connection;
    connection->welcomed_at = Clock::now();
    Json welcome = session_message("ws_welcome", *connection);
    welcome["payload"]["session"]["keepalive_timeout_seconds"] = connection->keepalive;
    send(*connection, welcome);
  };
  // Whatever the client sends ends the connection (Twitch's rule: no inbound messages).
  handlers->on_message = [connection](std::string_view) {
    if (connection->peer) connection->peer->close();
  };
  handlers->on_close = [this, connection](const std::shared_ptr<net::WebSocketPeer>&) {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(connection->session_id);
    if (it == sessions_.end() || it->second.current != connection) return;
    for (auto& s : subscriptions_) {
      if (s.session_id == connection->session_id && s.status == "enabled") {
        s.status = "websocket_disconnected";
      }
    }
    it->second.current.reset();
  };
  ServerResponse response;
  response.websocket = std::move(handlers);
  return response;
}

void TwitchFake::Impl::tick() {
  const std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  for (auto& [id, session] : sessions_) {
    for (auto& old : session.retiring) {
      if (old->close_at && now >= *old->close_at) {
        old->peer->close();
        old->close_at.reset();
      }
    }
    std::erase_if(session.retiring, [](const auto& c) { return !c->close_at; });
    auto& c = session.current;
    if (!c || session.silent) continue;
    const bool subscribed =
        std::ranges::any_of(subscriptions_, [&](const auto& s) { return s.session_id == id; });
    if (!subscribed && now - c->welcomed_at > std::chrono::seconds(c->keepalive)) {
      c->peer->close();  // 4003: connection unused
      continue;
    }
    if (now - c->last_sent >= std::chrono::milliseconds(c->keepalive * 500)) {
      send(*c, session_message("ws_keepalive", *c));
    }
  }
}

std::vector<std::shared_ptr<TwitchFake::Impl::Connection>> TwitchFake::Impl::connections_of(
    const std::string& broadcaster_id) {
  std::vector<std::shared_ptr<Connection>> out;
  for (auto& [id, session] : sessions_) {
    const auto b = broadcaster_of_session_.find(id);
    if (b != broadcaster_of_session_.end() && b->second == broadcaster_id && session.current) {
      out.push_back(session.current);
    }
  }
  return out;
}

TwitchFake::TwitchFake() : impl_(std::make_unique<Impl>()) {}
TwitchFake::~TwitchFake() = default;

std::string TwitchFake::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port_);
}
std::string TwitchFake::auth_url() const {
  return base_url() + "/oauth2";
}
std::string TwitchFake::api_url() const {
  return base_url() + "/helix";
}
std::string TwitchFake::eventsub_url(int keepalive_seconds) const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port_) +
         "/ws?keepalive_timeout_seconds=" + std::to_string(keepalive_seconds);
}
Json TwitchFake::config_section(int keepalive_seconds) const {
  return Json{{"client_id", CLIENT_ID},
              {"client_secret", CLIENT_SECRET},
              {"auth_url", auth_url()},
              {"api_url", api_url()},
              {"eventsub_url", eventsub_url(keepalive_seconds)}};
}

void TwitchFake::sign_in_as(const FakeTwitchUser& user,
                            std::optional<std::vector<std::string>> granted) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->user_ = user;
  impl_->users_[user.id] = user;
  impl_->granted_ = std::move(granted);
}
void TwitchFake::deny_next_sign_in() {
  const std::lock_guard lock(impl_->mutex_);
  impl_->deny_next_ = true;
}
void TwitchFake::hang_token_endpoint(std::chrono::milliseconds delay) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->token_delay_ = delay;
}
void TwitchFake::fail_refreshes(bool fail) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->fail_refreshes_ = fail;
}
void TwitchFake::expire_access_tokens() {
  const std::lock_guard lock(impl_->mutex_);
  for (auto& [text, token] : impl_->tokens_) {
    if (!token.refresh) token.valid = false;
  }
}
void TwitchFake::revoke_user(const std::string& user_id) {
  const std::lock_guard lock(impl_->mutex_);
  for (auto& [text, token] : impl_->tokens_) {
    if (token.user_id == user_id) token.valid = false;
  }
  for (auto& s : impl_->subscriptions_) {
    if (s.condition.value("broadcaster_user_id", "") != user_id || s.status != "enabled") continue;
    s.status = "authorization_revoked";
    const auto session = impl_->sessions_.find(s.session_id);
    if (session == impl_->sessions_.end() || !session->second.current) continue;
    Json message = example("ws_revocation");
    message["metadata"]["message_id"] = uuid();
    message["metadata"]["message_timestamp"] = rfc3339_now();
    message["metadata"]["subscription_type"] = s.type;
    message["metadata"]["subscription_version"] = s.version;
    Json& sub = message["payload"]["subscription"];
    sub["id"] = s.id;
    sub["type"] = s.type;
    sub["version"] = s.version;
    sub["condition"] = s.condition;
    sub["transport"]["session_id"] = s.session_id;
    impl_->send(*session->second.current, message);
  }
}
std::vector<std::string> TwitchFake::issued_tokens() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->issued_;
}
void TwitchFake::rate_limit_next(int count) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->rate_limited_ = count;
}
void TwitchFake::fail_next_helix(int count, int status, std::string body,
                                 std::string content_type) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->failing_ = count;
  impl_->failing_status_ = status;
  impl_->failing_body_ = std::move(body);
  impl_->failing_type_ = std::move(content_type);
}
std::vector<FakeRequest> TwitchFake::requests() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->requests_;
}
Json TwitchFake::rewards(const std::string& broadcaster_id) const {
  const std::lock_guard lock(impl_->mutex_);
  const auto it = impl_->rewards_.find(broadcaster_id);
  return it == impl_->rewards_.end() ? Json::array() : it->second;
}
Json TwitchFake::redemption_updates() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->redemption_updates_;
}
std::vector<std::string> TwitchFake::chat_messages() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->chat_;
}
std::vector<FakeSubscription> TwitchFake::subscriptions() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->subscriptions_;
}
std::size_t TwitchFake::enabled_subscriptions(const std::string& broadcaster_id) const {
  const std::lock_guard lock(impl_->mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(impl_->subscriptions_, [&](const auto& s) {
    return s.status == "enabled" && s.condition.value("broadcaster_user_id", "") == broadcaster_id;
  }));
}
std::size_t TwitchFake::connection_count() const {
  const std::lock_guard lock(impl_->mutex_);
  std::size_t n = 0;
  for (const auto& [id, session] : impl_->sessions_) n += session.current ? 1 : 0;
  return n;
}

int TwitchFake::notify(const std::string& broadcaster_id, const std::string& type,
                       const Json& event, std::optional<std::string> message_id) {
  const std::lock_guard lock(impl_->mutex_);
  const Json documented = example(type);
  const std::string id = message_id.value_or(uuid());
  int sent = 0;
  for (const auto& s : impl_->subscriptions_) {
    if (s.type != type || s.status != "enabled" ||
        s.condition.value("broadcaster_user_id", "") != broadcaster_id) {
      continue;
    }
    const auto session = impl_->sessions_.find(s.session_id);
    if (session == impl_->sessions_.end() || !session->second.current || session->second.silent) {
      continue;
    }
    Json message = example("ws_notification");
    message["metadata"]["message_id"] = id;
    message["metadata"]["message_timestamp"] = rfc3339_now();
    message["metadata"]["subscription_type"] = s.type;
    message["metadata"]["subscription_version"] = s.version;
    Json subscription = documented["subscription"];
    subscription["id"] = s.id;
    subscription["condition"] = s.condition;
    subscription["transport"] = {{"method", "websocket"}, {"session_id", s.session_id}};
    Json merged = documented["event"];
    const auto& user = impl_->users_[broadcaster_id];
    merged["broadcaster_user_id"] = broadcaster_id;
    merged["broadcaster_user_login"] = user.login;
    merged["broadcaster_user_name"] = user.display_name;
    merged.update(event);
    message["payload"] = {{"subscription", subscription}, {"event", merged}};
    sent += impl_->send(*session->second.current, message) ? 1 : 0;
  }
  return sent;
}

int TwitchFake::send_reconnect(const std::string& broadcaster_id) {
  const std::lock_guard lock(impl_->mutex_);
  int sent = 0;
  for (auto& connection : impl_->connections_of(broadcaster_id)) {
    auto& session = impl_->sessions_[connection->session_id];
    session.reconnect_token = random_hex(12);
    Json message = impl_->session_message("ws_reconnect", *connection);
    message["payload"]["session"]["keepalive_timeout_seconds"] = nullptr;
    message["payload"]["session"]["reconnect_url"] =
        "ws://127.0.0.1:" + std::to_string(impl_->port_) +
        "/ws?keepalive_timeout_seconds=" + std::to_string(connection->keepalive) +
        "&reconnect=" + session.reconnect_token;
    sent += impl_->send(*connection, message) ? 1 : 0;
  }
  return sent;
}

void TwitchFake::go_silent(const std::string& broadcaster_id, bool silent) {
  const std::lock_guard lock(impl_->mutex_);
  for (auto& connection : impl_->connections_of(broadcaster_id)) {
    impl_->sessions_[connection->session_id].silent = silent;
  }
}

int TwitchFake::send_raw(const std::string& broadcaster_id, const std::string& text) {
  const std::lock_guard lock(impl_->mutex_);
  int sent = 0;
  for (auto& connection : impl_->connections_of(broadcaster_id)) {
    connection->last_sent = Clock::now();
    sent += connection->peer->send(text) ? 1 : 0;
  }
  return sent;
}

}  // namespace lirra::fakes
