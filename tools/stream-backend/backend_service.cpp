#include "backend_service.h"

#include <cstdio>

#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/threads.h"
#include "google_api.h"
#include "net/url.h"
#include "stream/actions.h"
#include "youtube_channels.h"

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

Response redirect(const std::string& location) {
  Response response = Response::text(302, "", "text/plain; charset=utf-8");
  response.headers.set("Location", location);
  response.headers.set("Cache-Control", "no-store");
  return response;
}

// Twitch's refusals in words a streamer understands; Twitch's own message, when it sent one,
// follows. Tokens never appear in these texts.
HttpFailure twitch_failure(const TwitchError& e) {
  if (dynamic_cast<const TwitchSignInNeeded*>(&e)) {
    return {403, "The Twitch sign-in expired or was revoked: reconnect Twitch in Lirra."};
  }
  const std::string said = e.what();
  const int s = e.status();
  if (s == 401 || s == 403) {
    return {403, "Twitch refused this (" + said +
                     "). Reconnect Twitch in Lirra to grant the missing permission."};
  }
  if (s == 404) return {404, "Twitch does not know this item any more (" + said + ")."};
  if (s == 400 || s == 409 || s == 422) return {s == 409 ? 409 : 422, said + "."};
  if (s == 429) return {503, "Twitch is limiting requests right now; try again in a minute."};
  return {502, "Twitch is not answering right now; try again later (" + said + ")."};
}

// Google's refusals likewise, by their documented reasons.
HttpFailure google_failure(const GoogleError& e) {
  if (e.sign_in_gone()) {
    return {403, "The YouTube sign-in expired or was revoked: reconnect YouTube in Lirra."};
  }
  const std::string& reason = e.reason();
  const std::string said = e.what();
  if (reason == NO_LIVE_CHAT) {
    return {409, "No YouTube broadcast is live right now, so there is no chat to post to."};
  }
  if (reason == "liveChatEnded" || reason == "liveChatNotFound" || reason == "liveChatDisabled") {
    return {409, "The YouTube live chat has ended or is turned off (" + reason + ")."};
  }
  if (reason == "quotaExceeded" || reason == "dailyLimitExceeded") {
    return {503, "This service has used up its YouTube API quota for today; try again later."};
  }
  if (reason == "rateLimitExceeded" || e.status() == 429) {
    return {503, "YouTube is limiting requests right now; try again in a minute."};
  }
  const int s = e.status();
  if (s == 401 || s == 403) {
    return {403, "YouTube refused this (" + said +
                     "). Reconnect YouTube in Lirra to grant the missing permission."};
  }
  if (s == 400) return {422, said + "."};
  return {502, "YouTube is not answering right now; try again later (" + said + ")."};
}

HttpFailure provider_failure(const ProviderError& e) {
  if (const auto* google = dynamic_cast<const GoogleError*>(&e)) return google_failure(*google);
  if (const auto* twitch = dynamic_cast<const TwitchError*>(&e)) return twitch_failure(*twitch);
  return {502, e.what()};
}

constexpr const char* START_AGAIN = "<p>Start the pairing again from Lirra.</p>";

}  // namespace

BackendService::BackendService(BackendStore& store, ServiceOptions options)
    : store_(store), options_(std::move(options)), hub_(options_.max_streams_per_token) {
  LinkHooks hooks;
  hooks.relay = [this](const Channel& channel, const std::string& frame) {
    hub_.relay(channel, frame);
  };
  hooks.sign_in_needed = [this](const Channel& channel) {
    hub_.relay(channel, hello_frame(channel));
  };
  if (options_.youtube) youtube_ = options_.youtube(store_, hooks);
  if (options_.twitch) {
    twitch_ = options_.twitch(store_, hooks);
    validator_ = start_thread("lirra-backend-validate", [this] {
      do {
        twitch_->validate_all();
      } while (!stopping_.wait_for(options_.validate_every));
    });
  }
  pinger_ = start_thread("lirra-backend-ping", [this] {
    while (!stopping_.wait_for(options_.ping_every)) hub_.broadcast(R"({"kind":"ping"})");
  });
}

BackendService::~BackendService() {
  stopping_.set();
  if (pinger_.joinable()) pinger_.join();
  if (validator_.joinable()) validator_.join();
  // The links go next, as members: their sessions end while they (and the hub) still exist.
}

void BackendService::set_public_url(std::string url) {
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  const std::lock_guard lock(public_url_mutex_);
  public_url_ = std::move(url);
}

// Twitch's is the service's first address; Google's carries the provider's name.
std::string BackendService::redirect_uri(const std::string& service) {
  const std::lock_guard lock(public_url_mutex_);
  return public_url_ + (service == "youtube" ? "/oauth/youtube/callback" : "/oauth/callback");
}

bool BackendService::on_twitch(const Channel& channel) {
  return twitch_ && twitch_->linked(channel);
}

ProviderLink* BackendService::link_for(const std::string& service) {
  if (service == "twitch") return twitch_.get();
  if (service == "youtube") return youtube_.get();
  return nullptr;
}

ProviderLink* BackendService::linked(const Channel& channel) {
  ProviderLink* link = link_for(channel.service);
  return link && link->linked(channel) ? link : nullptr;
}

net::ServerResponse BackendService::handle(const net::ServerRequest& request) {
  try {
    return route(request);
  } catch (const HttpFailure& f) {
    return detail(f.status, f.detail);
  } catch (const ProviderError& e) {
    const HttpFailure f = provider_failure(e);
    return detail(f.status, f.detail);
  } catch (const StoreError& e) {
    std::fprintf(stderr, "lirra-backend: %s\n", e.what());
    return detail(503, e.what());
  }
}

net::ServerResponse BackendService::route(const Request& r) {
  const std::string path = r.path();
  if (path == "/oauth/start" && r.method == "GET") {
    return twitch_ ? provider_sign_in(r, "twitch") : sign_in_page(r, "twitch");
  }
  if (path == "/oauth/callback" && r.method == "GET") return provider_callback(r, "twitch");
  if (path == "/oauth/youtube/start" && r.method == "GET") {
    return youtube_ ? provider_sign_in(r, "youtube") : sign_in_page(r, "youtube");
  }
  if (path == "/oauth/youtube/callback" && r.method == "GET") {
    return provider_callback(r, "youtube");
  }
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
  // The hand sign-in takes any channel name on trust: development mode only.
  if (!options_.dev) {
    return html(503, name + " sign-in is not configured",
                "<p>This Lirra backend has no " + name +
                    " application configured, so it cannot sign you in. Its operator adds one "
                    "to the backend's config file.</p>");
  }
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

net::ServerResponse BackendService::provider_sign_in(const Request& r, const std::string& service) {
  const std::string pair = r.query_param("pair").value_or("");
  if (!is_id_text(pair)) return html(400, "Sign-in failed", "<p>This sign-in link is invalid.</p>");
  return redirect(link_for(service)->sign_in_address(pair, redirect_uri(service)));
}

// The provider sends the browser back here with code and state, or with error and state.
net::ServerResponse BackendService::provider_callback(const Request& r,
                                                      const std::string& service) {
  ProviderLink* link = link_for(service);
  if (!link) fail(404, "not found");
  const std::string name = service == "youtube" ? "Google" : "Twitch";
  const std::string state = r.query_param("state").value_or("");
  const auto signing_in =
      state.empty() || state.size() > 128 ? std::nullopt : store_.take_sign_in_state(state);
  if (!signing_in || signing_in->service != service) {
    return html(400, "Sign-in failed",
                std::string("<p>This sign-in link is unknown, expired or was already used.</p>") +
                    START_AGAIN);
  }
  if (const auto error = r.query_param("error")) {
    return html(403, "Sign-in cancelled",
                "<p>" + name + " says the access was not allowed, so Lirra is not connected.</p>" +
                    START_AGAIN);
  }
  const std::string code = r.query_param("code").value_or("");
  if (code.empty() || code.size() > 512) {
    return html(400, "Sign-in failed", "<p>" + name + " sent no sign-in code.</p>" + START_AGAIN);
  }
  Channel channel;
  try {
    channel = link->complete_sign_in(code, redirect_uri(service));
  } catch (const ProviderError& e) {
    std::fprintf(stderr, "lirra-backend: %s sign-in failed: %s\n", service.c_str(), e.what());
    return html(502, "Sign-in failed",
                "<p>Lirra could not finish the sign-in with " + name + ": " +
                    html_escape(e.what()) + ".</p>" + START_AGAIN);
  }
  store_.approve_pairing(signing_in->pair_id, channel);
  return html(200, "Lirra is connected",
              "<p>Connected as " + html_escape(channel.login) +
                  ". You can close this page and return to Lirra.</p>");
}

net::ServerResponse BackendService::approve(const Request& r) {
  if (!options_.dev) fail(404, "not found");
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
  {
    const std::lock_guard lock(scopes_mutex_);
    const auto it = scopes_.find({channel.service, channel.login});
    if (it != scopes_.end()) return it->second;
  }
  ProviderLink* link = link_for(channel.service);
  return link ? link->missing_scopes(channel) : std::vector<std::string>{};
}

std::string BackendService::hello_frame(const Channel& channel) {
  std::vector<std::string> missing;
  try {
    missing = missing_scopes(channel);
  } catch (const StoreError&) {
  }
  return Json{{"kind", "hello"}, {"login", channel.login}, {"missing_scopes", missing}}.dump();
}

net::ServerResponse BackendService::open_stream(const AppSession& session) {
  if (hub_.count_for(session.token_id) >= options_.max_streams_per_token) {
    fail(429, "too many open streams for this app session");
  }
  auto handlers = std::make_shared<net::WebSocketHandlers>();
  // The provider whose live session this stream counted towards (EventSub, a live chat).
  const auto counted = std::make_shared<ProviderLink*>(nullptr);
  handlers->on_open = [this, session, counted](const std::shared_ptr<net::WebSocketPeer>& peer) {
    if (!hub_.add(session, peer)) {
      peer->close();
      return;
    }
    peer->send(hello_frame(session.channel));
    if (ProviderLink* link = link_for(session.channel.service)) {
      try {
        link->stream_opened(session.channel);
        *counted = link;
      } catch (const StoreError& e) {
        std::fprintf(stderr, "lirra-backend: %s\n", e.what());
      }
    }
  };
  // Frames from the app carry nothing the service needs: they are read and dropped.
  handlers->on_close = [this, session, counted](const std::shared_ptr<net::WebSocketPeer>& peer) {
    hub_.remove(peer);
    if (*counted) (*counted)->stream_closed(session.channel);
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
    if (ProviderLink* link = linked(channel)) link->send_chat(channel, message);
    store_.add_chat(channel, message);
    return json_reply(Json{{"ok", true}});
  }
  if (path == "/app/rewards/enabled" && m == "POST") {
    const bool enabled = bool_member(body_object(r), "enabled");
    const int updated = on_twitch(channel) ? twitch_->set_rewards_enabled(channel, enabled)
                                           : store_.set_rewards_enabled(channel, enabled);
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
    const std::string reward_id = text_member(body, "reward_id");
    const std::string redemption_id = text_member(body, "redemption_id");
    if (on_twitch(channel)) {
      if (!is_id_text(reward_id) || !is_id_text(redemption_id)) fail(422, "unknown redemption");
      twitch_->settle_redemption(channel, reward_id, redemption_id, status);
    }
    store_.add_redemption_result(channel, reward_id, redemption_id, status);
    return json_reply(Json{{"ok", true}});
  }
  if (path == "/app/data") {
    if (m == "GET") return json_reply(store_.export_channel(channel));
    if (m == "DELETE") {
      if (ProviderLink* link = linked(channel)) link->forget(channel);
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
  const bool twitch = on_twitch(channel);
  if (id.empty() && m == "GET") {
    Json rows = Json::array();
    for (const auto& reward : twitch ? twitch_->rewards(channel) : store_.rewards(channel)) {
      rows.push_back(reward.to_json());
    }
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
    if (twitch) return json_reply(twitch_->create_reward(channel, reward).to_json(), 201);
    reward.id = random_hex(16);
    store_.put_reward(channel, reward);
    return json_reply(reward.to_json(), 201);
  }
  if (id.empty()) fail(405, "method not allowed");
  auto reward = store_.reward(channel, id);
  if (!reward) fail(404, "reward not found");
  if (m == "PATCH") {
    const Json body = body_object(r);
    Json changed = Json::object();  // the members Twitch must change
    reward->action = checked_action(body);
    if (member(body, "title")) changed["title"] = reward->title = checked_title(body);
    if (member(body, "cost")) {
      changed["cost"] = reward->cost = int_member(body, "cost", 1, 1'000'000'000);
    }
    if (member(body, "enabled")) {
      changed["is_enabled"] = reward->enabled = bool_member(body, "enabled");
    }
    if (member(body, "prompt")) {
      reward->prompt = checked_prompt(body);
      changed["prompt"] = reward->prompt.value_or("");
      changed["is_user_input_required"] = reward->prompt.has_value();
    }
    if (twitch) return json_reply(twitch_->update_reward(channel, *reward, changed).to_json());
    store_.put_reward(channel, *reward);
    return json_reply(reward->to_json());
  }
  if (m == "DELETE") {
    if (twitch) {
      twitch_->delete_reward(channel, id);
      return json_reply(Json{{"deleted", true}});
    }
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
