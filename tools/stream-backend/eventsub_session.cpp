#include "eventsub_session.h"

#include "frame_fields.h"

#include <cstdio>

#include "base/text.h"
#include "base/threads.h"
#include "net/url.h"
#include "net/websocket_client.h"

namespace lirra::backend {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds POLL{250};  // how often a quiet read checks for a stop

const Json& object_of(const Json& object, const char* name) {
  static const Json EMPTY = Json::object();
  const auto it = object.find(name);
  return it != object.end() && it->is_object() ? *it : EMPTY;
}

// A reconnect address is followed only to the host the service was configured with.
bool same_server(const std::string& a, const std::string& b) {
  const auto http = [](const std::string& url) {
    if (url.starts_with("wss://")) return "https://" + url.substr(6);
    if (url.starts_with("ws://")) return "http://" + url.substr(5);
    return std::string();
  };
  return net::same_origin(http(a), http(b));
}

struct ConnectionLost {
  std::string why;
};

}  // namespace

struct EventSubSession::Connection {
  net::WebSocketClient socket;
  std::string session_id;
  milliseconds keepalive{10'000};
  Clock::time_point last_message = Clock::now();
};

EventSubSession::EventSubSession(Channel channel, TwitchAccounts& accounts, const TwitchApi& api,
                                 EventSubHooks hooks, EventSubOptions options)
    : channel_(std::move(channel)),
      accounts_(accounts),
      api_(api),
      hooks_(std::move(hooks)),
      options_(options) {}

EventSubSession::~EventSubSession() {
  stopping_.set();
  if (thread_.joinable()) thread_.join();
}

void EventSubSession::start() {
  thread_ = start_thread("lirra-eventsub", [this] { run(); });
}

void EventSubSession::stop(bool delete_subscriptions) {
  delete_on_stop_ = delete_subscriptions;
  stopping_.set();
}

void EventSubSession::log(const std::string& text) const {
  std::fprintf(stderr, "lirra-backend: twitch %s: %s\n", channel_.login.c_str(), text.c_str());
}

void EventSubSession::run() {
  auto backoff = options_.first_backoff;
  std::unique_ptr<Connection> connection;
  while (!stopping_.is_set()) {
    try {
      connection = connect(api_.config().eventsub_url);
      subscribe(*connection);
      backoff = options_.first_backoff;
      read(connection);
    } catch (const TwitchSignInNeeded&) {
      log("the sign-in is no longer valid; events stop until the streamer signs in again");
      if (hooks_.sign_in_needed) hooks_.sign_in_needed();
      break;
    } catch (const ConnectionLost& lost) {
      log("EventSub connection lost (" + lost.why + "); connecting again");
    } catch (const std::exception& e) {
      log(std::string("EventSub: ") + e.what());
    }
    connection.reset();
    if (stopping_.wait_for(backoff)) break;
    backoff = std::min(backoff * 2, options_.max_backoff);
  }
  if (delete_on_stop_) delete_subscriptions();
  connection.reset();
  finished_ = true;
}

std::unique_ptr<EventSubSession::Connection> EventSubSession::connect(const std::string& url) {
  auto connection = std::make_unique<Connection>();
  net::WebSocketOptions options;
  options.open_timeout = options_.welcome_timeout;
  options.max_message_bytes = options_.max_frame_bytes;
  connection->socket.connect(url, options);
  const auto deadline = Clock::now() + options_.welcome_timeout;
  while (Clock::now() < deadline && !stopping_.is_set()) {
    const auto text = connection->socket.receive(POLL);
    if (!text) continue;
    const auto message = parse_json(*text);
    if (!message || !message->is_object()) continue;
    if (text_of(object_of(*message, "metadata"), "message_type") != "session_welcome") continue;
    const Json& session = object_of(object_of(*message, "payload"), "session");
    connection->session_id = text_of(session, "id");
    const auto keepalive = session.find("keepalive_timeout_seconds");
    if (keepalive != session.end() && keepalive->is_number_integer() &&
        keepalive->get<long long>() > 0 && keepalive->get<long long>() <= 600) {
      connection->keepalive = std::chrono::seconds(keepalive->get<long long>());
    }
    if (connection->session_id.empty()) throw ConnectionLost{"a welcome without a session id"};
    connection->last_message = Clock::now();
    return connection;
  }
  throw ConnectionLost{"no welcome message"};
}

void EventSubSession::subscribe(const Connection& connection) {
  subscription_ids_.clear();
  const auto account = accounts_.account(channel_);
  if (!account || account->needs_sign_in) throw TwitchSignInNeeded();
  for (const auto& type : eventsub_types()) {
    // A scope the streamer did not grant is reported in the hello frame; asking is pointless.
    if (std::ranges::find(account->scopes, type.scope) == account->scopes.end()) continue;
    const Json body{
        {"type", type.type},
        {"version", type.version},
        {"condition", eventsub_condition(type.type, account->user_id)},
        {"transport", {{"method", "websocket"}, {"session_id", connection.session_id}}}};
    try {
      const Json reply = accounts_.with_token(channel_, [&](const LinkedAccount& a) {
        return api_.helix("POST", "/eventsub/subscriptions", a.access_token, body);
      });
      const auto data = reply.find("data");
      if (data != reply.end() && data->is_array() && !data->empty() && (*data)[0].is_object()) {
        const std::string id = text_of((*data)[0], "id");
        if (!id.empty()) subscription_ids_.push_back(id);
      }
    } catch (const TwitchSignInNeeded&) {
      throw;
    } catch (const TwitchError& e) {
      if (e.status() == 0 || e.status() >= 500 || e.status() == 429) throw;
      log(std::string("cannot subscribe to ") + type.type + ": " + e.what());
    }
  }
}

void EventSubSession::read(std::unique_ptr<Connection>& connection) {
  while (!stopping_.is_set()) {
    std::optional<std::string> text;
    try {
      text = connection->socket.receive(POLL);
    } catch (const net::WebSocketError& e) {
      throw ConnectionLost{e.what()};
    }
    if (!text) {
      const auto silent = Clock::now() - connection->last_message;
      if (silent > connection->keepalive + options_.keepalive_grace) {
        throw ConnectionLost{"no keepalive within the session's keepalive time"};
      }
      continue;
    }
    connection->last_message = Clock::now();
    handle(*text, connection, false);
  }
}

void EventSubSession::handle(const std::string& text, std::unique_ptr<Connection>& connection,
                             bool draining) {
  const auto message = parse_json(text);
  if (!message || !message->is_object()) {
    log("skipped an EventSub message that is not a JSON object");
    return;
  }
  const Json& metadata = object_of(*message, "metadata");
  const std::string type = text_of(metadata, "message_type");
  if (type == "session_keepalive") return;
  if (type == "notification") return notification(*message);
  if (type == "session_reconnect" && !draining) {
    const std::string url =
        text_of(object_of(object_of(*message, "payload"), "session"), "reconnect_url");
    return move_to(url, connection);
  }
  if (type == "revocation") {
    const Json& subscription = object_of(object_of(*message, "payload"), "subscription");
    const std::string status = text_of(subscription, "status");
    log("Twitch revoked the " + text_of(subscription, "type") + " subscription (" + status + ")");
    if (status == "authorization_revoked" || status == "user_removed") {
      throw TwitchSignInNeeded();
    }
    return;
  }
  if (!draining) log("skipped an EventSub message of type \"" + first_chars(type, 64) + "\"");
}

void EventSubSession::notification(const Json& message) {
  const std::string id = text_of(object_of(message, "metadata"), "message_id");
  if (id.empty() || !first_delivery(id)) return;
  const Json& payload = object_of(message, "payload");
  const Json& subscription = object_of(payload, "subscription");
  const auto event = payload.find("event");
  const auto mapped =
      frame_from_notification(text_of(subscription, "type"), text_of(subscription, "version"),
                              event == payload.end() ? Json() : *event, hooks_.managed);
  if (!mapped.frame) {
    if (!mapped.skipped.ends_with("another notification")) {
      log("skipped a notification: " + first_chars(mapped.skipped, 160));
    }
    return;
  }
  if (hooks_.relay) {
    hooks_.relay(mapped.frame->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

// The new connection is opened (and welcomed) first; the old one is read until Twitch closes
// it, so what it still carries is relayed and what both carry is dropped by its message id.
void EventSubSession::move_to(const std::string& reconnect_url,
                              std::unique_ptr<Connection>& connection) {
  if (!same_server(reconnect_url, api_.config().eventsub_url)) {
    throw ConnectionLost{"a reconnect address on another server"};
  }
  std::unique_ptr<Connection> next;
  try {
    next = connect(reconnect_url);
  } catch (const net::WebSocketError& e) {
    throw ConnectionLost{std::string("the reconnect address failed: ") + e.what()};
  }
  const auto until = Clock::now() + options_.reconnect_drain;
  while (Clock::now() < until && !stopping_.is_set()) {
    std::optional<std::string> text;
    try {
      text = connection->socket.receive(POLL);
    } catch (const net::WebSocketError&) {
      break;  // Twitch closed the old connection: the move is done
    }
    if (text) handle(*text, connection, true);
  }
  connection = std::move(next);
}

bool EventSubSession::first_delivery(const std::string& message_id) {
  if (!recent_set_.insert(message_id).second) return false;
  recent_ids_.push_back(message_id);
  if (recent_ids_.size() > options_.remembered_ids) {
    recent_set_.erase(recent_ids_.front());
    recent_ids_.pop_front();
  }
  return true;
}

void EventSubSession::delete_subscriptions() {
  for (const auto& id : subscription_ids_) {
    try {
      accounts_.with_token(channel_, [&](const LinkedAccount& a) {
        return api_.helix("DELETE", "/eventsub/subscriptions?id=" + net::url_encode(id),
                          a.access_token);
      });
    } catch (const std::exception& e) {
      log(std::string("cannot delete a subscription: ") + e.what());
    }
  }
  subscription_ids_.clear();
}

}  // namespace lirra::backend
