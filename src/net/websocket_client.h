#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_headers.h"

// A blocking WebSocket client (Boost.Beast; ws:// and wss://), used from one thread at a time.
namespace lirra::net {

// Connecting, the handshake, or the connection failed or closed. what() is fit for a status line.
class WebSocketError : public Error {
 public:
  using Error::Error;
};

struct WebSocketOptions {
  HttpHeaders headers;  // added to the opening handshake
  std::chrono::milliseconds open_timeout{10'000};
  // Once open: a connection that hears nothing (no message, no pong) for this long is dead and
  // fails the pending receive; a ping goes out when half of it has passed in silence, so a live
  // but quiet peer always answers in time. Unset: a silent connection is kept for ever.
  std::optional<std::chrono::milliseconds> silence_limit;
  // wss:// trusts the system's certificate authorities, or only those in this PEM file (a
  // self-hosted backend with its own certificate).
  std::optional<std::filesystem::path> ca_file;
  // A larger incoming message ends the connection.
  std::size_t max_message_bytes = 16u << 20;
};

class WebSocketClient {
 public:
  WebSocketClient();
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Opens `url` ("ws://host:port/path" or "wss://…"). Throws WebSocketError.
  void connect(const std::string& url, const WebSocketOptions& options = {});

  // The next text or binary message, or nullopt when none arrived within `timeout` (the read
  // stays pending for the next call). Throws WebSocketError once the connection is gone.
  std::optional<std::string> receive(std::chrono::milliseconds timeout);

  // Sends one text message. Throws WebSocketError.
  void send(std::string_view text);

  // Closes politely when possible; always releases the socket. Safe to call more than once.
  void close();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lirra::net
