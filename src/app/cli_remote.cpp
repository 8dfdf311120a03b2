// lirra-cli remote: speaks to the running window over its local automation API, with the port
// and token from the same data folder's settings, so a "run a program" button needs no setup.

#include <iostream>

#include "app/cli.h"
#include "automation/protocol.h"
#include "base/error.h"
#include "base/json.h"
#include "net/websocket_client.h"
#include "store/settings.h"

namespace lirra::cli {

namespace {

constexpr auto REPLY_TIMEOUT = std::chrono::seconds(10);

class Remote {
 public:
  // Connects and says hello. Throws lirra::Error with a message for the user.
  Remote() {
    if (!settings::get_bool("automation_enabled", false)) {
      throw Error("the automation API is off: switch it on in Settings -> Automation API");
    }
    const long long port = settings::get_int("automation_port", automation::DEFAULT_PORT);
    address_ = "127.0.0.1:" + std::to_string(port);
    net::WebSocketOptions options;
    options.open_timeout = std::chrono::seconds(5);
    try {
      client_.connect("ws://" + address_ + "/", options);
    } catch (const net::WebSocketError& e) {
      throw Error("Lirra does not answer on " + address_ + " (is it running?): " + e.what());
    }
    const Json hello =
        request(Json{{"op", "hello"}, {"token", settings::get_text("automation_token")}});
    if (hello.value("ok", false) != true) throw Error("the automation API refused the token");
  }

  // Sends one request; its reply.
  Json request(Json message) {
    message["id"] = ++last_id_;
    client_.send(dump_json(message));
    const auto deadline = std::chrono::steady_clock::now() + REPLY_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto text = receive(std::chrono::milliseconds(500));
      if (!text) continue;
      const auto reply = parse_json(*text);
      if (reply && reply->is_object() && reply->value("id", Json()) == last_id_) return *reply;
    }
    throw Error("no reply from Lirra on " + address_);
  }

  std::optional<std::string> receive(std::chrono::milliseconds timeout) {
    try {
      return client_.receive(timeout);
    } catch (const net::WebSocketError&) {
      throw Error("Lirra closed the connection (a wrong token closes it: check automation_token)");
    }
  }

 private:
  net::WebSocketClient client_;
  std::string address_;
  long long last_id_ = 0;
};

// The reply's members without id and ok.
Json payload(Json reply) {
  reply.erase("id");
  reply.erase("ok");
  return reply;
}

int checked(const Json& reply, std::ostream& out, std::ostream& err, bool json,
            const std::string& done) {
  if (reply.value("ok", false) != true) {
    err << "error: " << reply.value("error", std::string("refused")) << "\n";
    return 1;
  }
  if (json) {
    out << dump_json(payload(reply)) << std::endl;
  } else {
    out << done << std::endl;
  }
  return 0;
}

std::string entry_line(const Json& entry) {
  return "#" + std::to_string(entry.value("id", 0)) + " " + entry.value("kind", std::string()) +
         " " + entry.value("text", std::string());
}

int print_queue(const Json& reply, std::ostream& out, std::ostream& err, bool json) {
  if (json || reply.value("ok", false) != true) return checked(reply, out, err, true, "");
  const Json& now = reply["now"];
  out << "now: " << (now.is_object() ? entry_line(now) : std::string("nothing")) << "\n";
  out << "pending: " << reply["pending"].size() << (reply.value("paused", false) ? " (paused)" : "")
      << "\n";
  for (const Json& entry : reply["pending"]) out << "  " << entry_line(entry) << "\n";
  out.flush();
  return 0;
}

int print_events(Remote& remote, std::ostream& out, std::ostream& err) {
  const Json reply =
      remote.request(Json{{"op", "subscribe"}, {"events", automation::event_names()}});
  if (reply.value("ok", false) != true) return checked(reply, out, err, false, "");
  for (;;) {
    if (const auto frame = remote.receive(std::chrono::seconds(1))) out << *frame << std::endl;
  }
}

}  // namespace

std::string remote_usage() {
  return "remote speak TEXT [--voice NAME] | skip | queue | events";
}

int run_remote(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string command = args.words.empty() ? "" : args.words[0];
  if (command != "speak" && command != "skip" && command != "queue" && command != "events") {
    err << "usage: lirra-cli " << remote_usage() << "\n";
    return 2;
  }
  if (command == "speak" && args.words.size() < 2) {
    err << "usage: lirra-cli remote speak TEXT [--voice NAME]\n";
    return 2;
  }
  Remote remote;
  if (command == "speak") {
    Json request{{"op", "speak"}, {"text", join_words(args.words, 1)}};
    if (args.has("voice")) request["voice"] = args.get("voice");
    const Json reply = remote.request(request);
    return checked(reply, out, err, args.json,
                   "queued item " + std::to_string(reply.value("item", 0)));
  }
  if (command == "skip")
    return checked(remote.request(Json{{"op", "skip"}}), out, err, args.json, "skipped");
  if (command == "queue")
    return print_queue(remote.request(Json{{"op", "queue"}}), out, err, args.json);
  return print_events(remote, out, err);
}

}  // namespace lirra::cli
