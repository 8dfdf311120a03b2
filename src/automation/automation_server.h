#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"

// The automation API's WebSocket server: 127.0.0.1 only, a token said in the first message,
// the safety limits, the requests handed to the application and the events pushed to the
// clients that subscribed to them. One thread serves every client, so a client that stalls
// never holds up another.
namespace lirra::automation {

class ServerCore;

// Answers one request: `reply` takes {"ok": ..., ...} (the server puts the id in front) and may
// be called once, from any thread.
using Reply = std::function<void(Json)>;
// Runs a well-formed request (neither hello nor subscribe), on the server's thread: hand slow
// work on and reply later.
using RequestHandler = std::function<void(const Json& request, Reply reply)>;

struct ServerOptions {
  std::string token;
  RequestHandler handler;
  // How long a wrong token waits before its connection is closed.
  std::chrono::milliseconds bad_token_delay{1000};
  // How long a connection may take to send its handshake.
  std::chrono::milliseconds handshake_timeout{10'000};
};

class AutomationServer {
 public:
  explicit AutomationServer(ServerOptions options);
  ~AutomationServer();  // stop()
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  // Binds 127.0.0.1 on the first free port of `first_port` and the `attempts - 1` after it and
  // serves; returns the port. Throws lirra::Error when none is free or already running.
  int start(int first_port, int attempts);
  // Closes every connection and joins the thread. Safe to call more than once.
  void stop();
  bool running() const;
  int port() const;  // 0 when not running

  // Any thread: later hellos must say this token; clients already in stay.
  void set_token(std::string token);
  // Any thread, never waits: pushes {"event": name, ...fields} to each client subscribed to it.
  // `fields` is only called when some client listens.
  void publish(const std::string& name, const std::function<Json()>& fields);
  // WebSocket clients connected now (said hello or not).
  std::size_t client_count() const;

 private:
  std::shared_ptr<ServerCore> impl_;
};

}  // namespace lirra::automation
