#include "backend_service.h"

#include <cstdio>

#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/threads.h"
#include "net/url.h"
#include "stream/actions.h"

namespace lirra::backend {

namespace {

constexpr std::size_t MAX_REWARDS = 50;
constexpr std::size_t MAX_TITLE_CHARS = 45;
constexpr std::size_t MAX_PROMPT_CHARS = 200;
constexpr std::size_t MAX_CHAT_CHARS = 500;
constexpr std::size_t MAX_ALERTS = 100;
constexpr std::size_t MAX_ID_CHARS = 64;

using Response = net::ServerResponse;

// Every error has the same shape: {"detail": "..."}.
struct HttpFailure {
  int status;
  std::string detail;
};

Response json_reply(const Json& body, int status = 200) {
  return Response::json(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Response detail(int status, const std::string& text) {
  return json_reply(Json{{"detail", text}}, status);
}

[[noreturn]] void fail(int status, std::string text) {
  throw HttpFailure{status, std::move(text)};
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool is_id_text(std::string_view text) {
  return !text.empty() && text.size() <= MAX_ID_CHARS && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// Channel names as the platforms allow them: letters, digits and underscores.
bool is_login(std::string_view text) {
  return !text.empty() && text.size() <= 50 && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string service_param(std::optional<std::string> value) {
  const std::string service = value.value_or("twitch");
  if (service != "twitch" && service != "youtube") fail(422, "service must be twitch or youtube");
  return service;
}

Json body_object(const net::ServerRequest& r) {
  auto body = parse_json(r.body);
  if (!body || !body->is_object()) fail(400, "request body must be a JSON object");
  return std::move(*body);
}

const Json* member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string text_member(const Json& object, const char* name) {
  const Json* value = member(object, name);
  if (!value || !value->is_string()) fail(422, std::string(name) + " must be text");
  return value->get<std::string>();
}

long long int_member(const Json& object, const char* name, long long low, long long high) {
  const Json* value = member(object, name);
  if (!value || !value->is_number_integer()) fail(422, std::string(name) + " must be an integer");
  const auto n = value->get<long long>();
  if (n < low || n > high) {
    fail(422, std::string(name) + " must be between " + std::to_string(low) + " and " +
                  std::to_string(high));
  }
  return n;
}

bool bool_member(const Json& object, const char* name) {
  const Json* value = member(object, name);
  if (!value || !value->is_boolean()) fail(422, std::string(name) + " must be true or false");
  return value->get<bool>();
}

std::string checked_title(const Json& body) {
  const std::string title = stream::ensure_prefix(text_member(body, "title"));
  if (trim(stream::strip_prefix(title)).empty()) fail(422, "title must not be empty");
  if (char_count(title) > MAX_TITLE_CHARS) {
    fail(422, "title is too long (at most " + std::to_string(MAX_TITLE_CHARS) +
                  " characters with the prefix)");
  }
  return title;
}

std::string checked_action(const Json& body) {
  const std::string action = text_member(body, "action");
  if (!stream::parse_action(action).kind) {
    fail(422, "action must be voice:NAME, sound:NAME or media:NAME");
  }
  return action;
}

std::optional<std::string> checked_prompt(const Json& body) {
  const Json* prompt = member(body, "prompt");
  if (!prompt || prompt->is_null()) return std::nullopt;
  if (!prompt->is_string()) fail(422, "prompt must be text or null");
  if (char_count(prompt->get_ref<const std::string&>()) > MAX_PROMPT_CHARS) {
    fail(422, "prompt is too long (at most " + std::to_string(MAX_PROMPT_CHARS) + " characters)");
  }
  return prompt->get<std::string>();
}

// Only what the viewer panel needs is kept.
Json checked_alerts(const Json& body) {
  const Json* alerts = member(body, "alerts");
  if (!alerts || !alerts->is_array()) fail(422, "alerts must be a list");
  if (alerts->size() > MAX_ALERTS) fail(422, "too many alerts");
  Json out = Json::array();
  for (const auto& a : *alerts) {
    if (!a.is_object()) fail(422, "each alert must be an object");
    const std::string type = text_member(a, "alertType");
    if (type != "tts" && type != "sound") fail(422, "alertType must be tts or sound");
    const std::string title = text_member(a, "title");
    if (char_count(title) > 100) fail(422, "alert title is too long");
    out.push_back({{"id", int_member(a, "id", 0, 1LL << 53)},
                   {"title", title},
                   {"alertType", type},
                   {"bitsCost", int_member(a, "bitsCost", 1, 1'000'000)},
                   {"enabled", bool_member(a, "enabled")}});
  }
  return out;
}

std::optional<std::string> image_type(std::string_view data) {
  if (data.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (data.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return "image/gif";
  if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

std::optional<std::string> bearer(const net::ServerRequest& r) {
  const auto header = r.headers.get("Authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  return header->substr(7);
}

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
         "</title><style>body{font-family:sans-serif;max-width:32em;margin:3em auto}"
         "input,button{font-size:1.1em;padding:.3em}</style></head><body><h1>" +
         html_escape(title) + "</h1>" + body + "</body></html>";
}

Response html(int status, const std::string& title, const std::string& body) {
  return Response::text(status, page(title, body), "text/html; charset=utf-8");
}

}  // namespace

BackendService::BackendService(BackendStore& store, ServiceOptions options)
    : store_(store), options_(std::move(options)), hub_(options_.max_streams_per_token) {
  pinger_ = start_thread("lirra-backend-ping", [this] {
    while (!stopping_.wait_for(options_.ping_every)) hub_.broadcast(R"({"kind":"ping"})");
  });
}

BackendService::~BackendService() {
  stopping_.set();
  if (pinger_.joinable()) pinger_.join();
}

net::ServerResponse BackendService::handle(const net::ServerRequest& request) {
  try {
    return route(request);
  } catch (const HttpFailure& f) {
    return detail(f.status, f.detail);
  } catch (const StoreError& e) {
    std::fprintf(stderr, "lirra-backend: %s\n", e.what());
    return detail(503, e.what());
  }
}

net::ServerResponse BackendService::route(const Request& r) {
  const std::string path = r.path();
  if (path == "/oauth/start" && r.method == "GET") return sign_in_page(r, "twitch");
  if (path == "/oauth/youtube/start" && r.method == "GET") return sign_in_page(r, "youtube");
  if (path == "/oauth/approve" && r.method == "POST") return approve(r);
  if (path == "/oauth/poll" && r.method == "GET") return poll(r);
  if (path == "/go/extension") {
    return html(200, "Lirra Bits extension",
                "<p>Install the Lirra extension from your Twitch dashboard, then configure its "
                "alerts from Lirra's Bits alerts window.</p>");
  }
  if (path == "/dev/app-session" && r.method == "GET") return dev_app_session(r);
  if (path.starts_with("/dev/")) return dev_route(r);
  if (path.starts_with("/app/")) {
    const auto token = bearer(r);
    const auto session = token ? store_.find_session(*token) : std::nullopt;
    if (!session) fail(401, "invalid or expired app session; pair Lirra again");
    return app_route(r, *session);
  }
  fail(404, "not found");
}

net::ServerResponse BackendService::sign_in_page(const Request& r, const std::string& service) {
  const std::string pair = r.query_param("pair").value_or("");
  if (!is_id_text(pair)) return html(400, "Sign-in failed", "<p>This sign-in link is invalid.</p>");
  const std::string name = service == "twitch" ? "Twitch" : "YouTube";
  return html(
      200, "Connect Lirra to " + name,
      "<form method=\"post\" action=\"/oauth/approve\">"
      "<input type=\"hidden\" name=\"pair\" value=\"" +
          html_escape(pair) +
          "\">"
          "<input type=\"hidden\" name=\"service\" value=\"" +
          html_escape(service) +
          "\">"
          "<input type=\"hidden\" name=\"form_token\" value=\"" +
          sign_in_forms_.issue(pair) +
          "\">"
          "<p><label>Channel name <input name=\"login\" required pattern=\"[A-Za-z0-9_]{1,50}\""
          " autofocus></label></p><p><button type=\"submit\">Approve</button></p></form>");
}

net::ServerResponse BackendService::approve(const Request& r) {
  const auto form = net::parse_query(r.body);
  const auto field = [&](std::string_view name) {
    for (const auto& [k, v] : form) {
      if (k == name) return v;
    }
    return std::string();
  };
  const std::string pair = field("pair");
  const std::string login = field("login");
  const std::string service = field("service");
  if (!is_id_text(pair) || !is_login(login) || (service != "twitch" && service != "youtube")) {
    return html(400, "Sign-in failed",
                "<p>Enter a channel name of letters, digits and underscores.</p>");
  }
  if (!sign_in_forms_.redeem(pair, field("form_token"))) {
    return html(403, "Sign-in failed",
                "<p>This approval did not come from the sign-in page. Open the sign-in link from "
                "Lirra again.</p>");
  }
  store_.approve_pairing(pair, {service, to_lower_ascii(login)});
  return html(200, "Lirra is connected", "<p>You can close this page and return to Lirra.</p>");
}

net::ServerResponse BackendService::poll(const Request& r) {
  const std::string pair = r.query_param("pair").value_or("");
  if (!is_id_text(pair)) fail(400, "invalid pairing id");
  const auto token = store_.take_pairing(pair);
  if (!token) return json_reply(Json{{"status", "pending"}});
  const auto session = store_.find_session(*token);
  return json_reply(Json{
      {"status", "ok"}, {"app_session", *token}, {"login", session ? session->channel.login : ""}});
}

net::ServerResponse BackendService::dev_app_session(const Request& r) {
  if (!options_.dev) fail(404, "not found");
  const std::string channel = r.query_param("channel_id").value_or("local");
  if (!is_login(channel)) fail(422, "channel_id must be letters, digits and underscores");
  const std::string token = store_.create_session({"twitch", channel});
  return json_reply(Json{{"app_session", token}, {"login", channel}});
}

std::vector<std::string> BackendService::missing_scopes(const Channel& channel) {
  const std::lock_guard lock(scopes_mutex_);
  const auto it = scopes_.find({channel.service, channel.login});
  return it == scopes_.end() ? std::vector<std::string>{} : it->second;
}

net::ServerResponse BackendService::open_stream(const AppSession& session) {
  if (hub_.count_for(session.token_id) >= options_.max_streams_per_token) {
    fail(429, "too many open streams for this app session");
  }
  auto handlers = std::make_shared<net::WebSocketHandlers>();
  handlers->on_open = [this, session](const std::shared_ptr<net::WebSocketPeer>& peer) {
    if (!hub_.add(session, peer)) {
      peer->close();
      return;
    }
    const Json hello{{"kind", "hello"},
                     {"login", session.channel.login},
                     {"missing_scopes", missing_scopes(session.channel)}};
    peer->send(hello.dump());
  };
  // Frames from the app carry nothing the service needs: they are read and dropped.
  handlers->on_close = [this](const std::shared_ptr<net::WebSocketPeer>& peer) {
    hub_.remove(peer);
  };
  Response response;
  response.websocket = std::move(handlers);
  return response;
}

net::ServerResponse BackendService::app_route(const Request& r, const AppSession& session) {
  const Channel& channel = session.channel;
  const std::string path = r.path();
  const std::string& m = r.method;
  if (path == "/app/stream" && m == "GET") return open_stream(session);
  if (path == "/app/ext-settings") {
    if (m == "GET") return json_reply(Json{{"settings", store_.ext_settings(channel)}});
    if (m == "PUT") {
      const Json body = body_object(r);
      const Json settings{{"bits", int_member(body, "bits", 1, 1'000'000)},
                          {"max_len", int_member(body, "max_len", 1, 10'000)},
                          {"enabled", bool_member(body, "enabled")}};
      store_.put_ext_settings(channel, settings);
      return json_reply(Json{{"settings", settings}});
    }
  }
  if (path == "/app/ext-alerts" && m == "PUT") {
    const Json alerts = checked_alerts(body_object(r));
    store_.put_ext_alerts(channel, alerts);
    return json_reply(Json{{"alerts", alerts}});
  }
  if (path.starts_with("/app/ext-alerts/") && path.ends_with("/image")) {
    const auto id = path.substr(16, path.size() - 16 - 6);
    return image_route(r, channel, id);
  }
  if (path == "/app/chat" && m == "POST") {
    const std::string message = text_member(body_object(r), "message");
    if (trim(message).empty()) fail(422, "message must not be empty");
    if (char_count(message) > MAX_CHAT_CHARS) fail(422, "message is too long");
    store_.add_chat(channel, message);
    return json_reply(Json{{"ok", true}});
  }
  if (path == "/app/rewards/enabled" && m == "POST") {
    const int updated = store_.set_rewards_enabled(channel, bool_member(body_object(r), "enabled"));
    return json_reply(Json{{"updated", updated}});
  }
  if (path == "/app/rewards") return rewards_route(r, channel, "");
  if (path.starts_with("/app/rewards/")) return rewards_route(r, channel, path.substr(13));
  if (path == "/app/redemptions/status" && m == "POST") {
    const Json body = body_object(r);
    const std::string status = text_member(body, "status");
    if (status != "FULFILLED" && status != "CANCELED") {
      fail(422, "status must be FULFILLED or CANCELED");
    }
    store_.add_redemption_result(channel, text_member(body, "reward_id"),
                                 text_member(body, "redemption_id"), status);
    return json_reply(Json{{"ok", true}});
  }
  if (path == "/app/data") {
    if (m == "GET") return json_reply(store_.export_channel(channel));
    if (m == "DELETE") {
      store_.erase_channel(channel);
      hub_.close_channel(channel);
      return json_reply(Json{{"deleted", true}});
    }
  }
  fail(404, "not found");
}

net::ServerResponse BackendService::rewards_route(const Request& r, const Channel& channel,
                                                  const std::string& id) {
  const std::string& m = r.method;
  if (id.empty() && m == "GET") {
    Json rows = Json::array();
    for (const auto& reward : store_.rewards(channel)) rows.push_back(reward.to_json());
    return json_reply(Json{{"rewards", std::move(rows)}, {"limit", MAX_REWARDS}});
  }
  if (id.empty() && m == "POST") {
    const Json body = body_object(r);
    Reward reward;
    reward.title = checked_title(body);
    reward.cost = int_member(body, "cost", 1, 1'000'000'000);
    reward.action = checked_action(body);
    reward.prompt = checked_prompt(body);
    reward.enabled = member(body, "enabled") ? bool_member(body, "enabled") : true;
    if (store_.rewards(channel).size() >= MAX_REWARDS) fail(409, "reward limit reached");
    reward.id = random_hex(16);
    store_.put_reward(channel, reward);
    return json_reply(reward.to_json(), 201);
  }
  if (id.empty()) fail(405, "method not allowed");
  auto reward = store_.reward(channel, id);
  if (!reward) fail(404, "reward not found");
  if (m == "PATCH") {
    const Json body = body_object(r);
    reward->action = checked_action(body);
    if (member(body, "title")) reward->title = checked_title(body);
    if (member(body, "cost")) reward->cost = int_member(body, "cost", 1, 1'000'000'000);
    if (member(body, "enabled")) reward->enabled = bool_member(body, "enabled");
    if (member(body, "prompt")) reward->prompt = checked_prompt(body);
    store_.put_reward(channel, *reward);
    return json_reply(reward->to_json());
  }
  if (m == "DELETE") {
    store_.delete_reward(channel, id);
    return json_reply(Json{{"deleted", true}});
  }
  fail(405, "method not allowed");
}

net::ServerResponse BackendService::image_route(const Request& r, const Channel& channel,
                                                const std::string& id) {
  const auto alert_id = parse_int(id);
  if (!alert_id || *alert_id < 0 || id.empty() || id.front() == '+' || id.front() == ' ') {
    fail(404, "not found");
  }
  if (r.method == "PUT") {
    if (r.body.size() > options_.max_image_bytes) {
      fail(413,
           "image too large (at most " + std::to_string(options_.max_image_bytes >> 20) + " MB)");
    }
    const auto type = image_type(r.body);
    if (!type) fail(415, "image must be PNG, JPEG, GIF or WebP");
    return json_reply(Json{{"version", store_.put_image(channel, *alert_id, *type, r.body)}});
  }
  if (r.method == "DELETE") {
    return json_reply(Json{{"deleted", store_.delete_image(channel, *alert_id)}});
  }
  fail(405, "method not allowed");
}

net::ServerResponse BackendService::dev_route(const Request& r) {
  if (!options_.dev) fail(404, "not found");
  const auto token = bearer(r);
  if (!token || options_.admin_token.empty() ||
      !constant_time_equal(sha256_hex(*token), sha256_hex(options_.admin_token))) {
    fail(401, "admin token required");
  }
  const std::string path = r.path();
  if (r.method == "POST" && (path == "/dev/events" || path == "/dev/missing-scopes")) {
    const Json body = body_object(r);
    const Channel channel{
        service_param(member(body, "service") ? std::optional(text_member(body, "service"))
                                              : std::nullopt),
        text_member(body, "login")};
    if (path == "/dev/events") {
      const Json* event = member(body, "event");
      if (!event || !event->is_object()) fail(422, "event must be an object");
      const auto delivered =
          hub_.relay(channel, event->dump(-1, ' ', false, Json::error_handler_t::replace));
      return json_reply(Json{{"delivered", delivered}});
    }
    const Json* scopes = member(body, "scopes");
    if (!scopes || !scopes->is_array()) fail(422, "scopes must be a list");
    std::vector<std::string> list;
    for (const auto& s : *scopes) {
      if (!s.is_string()) fail(422, "scopes must be text");
      list.push_back(s.get<std::string>());
    }
    const std::lock_guard lock(scopes_mutex_);
    scopes_[{channel.service, channel.login}] = std::move(list);
    return json_reply(Json{{"ok", true}});
  }
  if (r.method != "GET") fail(405, "method not allowed");
  const Channel channel{service_param(r.query_param("service")),
                        r.query_param("login").value_or("")};
  if (path == "/dev/chat") return json_reply(Json{{"messages", store_.chat(channel)}});
  if (path == "/dev/redemptions") {
    return json_reply(Json{{"results", store_.redemption_results(channel)}});
  }
  if (path == "/dev/ext-alerts") {
    return json_reply(Json{{"alerts", store_.ext_alerts(channel)},
                           {"images", store_.image_versions(channel)},
                           {"settings", store_.ext_settings(channel)}});
  }
  fail(404, "not found");
}

}  // namespace lirra::backend
