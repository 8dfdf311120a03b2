#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_headers.h"

// An HTTP/1.1 server core: one listening socket, one thread per connection, one handler.
namespace lirra::net {

struct ServerRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // raw request target, e.g. "/api/x?y=1"
  HttpHeaders headers;
  std::string body;
  std::string remote_address;  // peer IP address as text
  unsigned short remote_port = 0;

  // The target's path, percent-decoded ("/a b" for "/a%20b?x").
  std::string path() const;
  // The target's raw query, without '?'.
  std::string query() const;
  // A decoded query parameter.
  std::optional<std::string> query_param(std::string_view name) const;
  // True for a WebSocket opening handshake ("Upgrade: websocket").
  bool is_websocket_upgrade() const;
};

// Writes a streamed response body. Used from the connection thread that runs the stream
// function; not thread-safe.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Sends the bytes at once. False when the peer is gone, the write stalled past the idle
  // time-out or the server is stopping; the stream function should then return.
  virtual bool write(std::string_view data) = 0;
  // Waits up to `timeout` for the server to stop; true once it is stopping. Stream functions
  // that idle between writes (SSE) wait here so stop() never waits on them for long.
  virtual bool wait_stop(std::chrono::milliseconds timeout) = 0;
  bool stopping() { return wait_stop(std::chrono::milliseconds(0)); }
};

// One accepted WebSocket connection, shared with whoever wants to write to it. Thread-safe.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  // Queues a text message; false once the connection is closed (or its queue overflowed).
  virtual bool send(std::string text) = 0;
  // Ends the connection; queued messages may be dropped.
  virtual void close() = 0;
  virtual bool closed() const = 0;
};

// What to do with a request that asks for a WebSocket upgrade. The calls run on the
// connection's thread; `on_message` gets every text or binary message from the client.
struct WebSocketHandlers {
  std::function<void(const std::shared_ptr<WebSocketPeer>&)> on_open;
  std::function<void(std::string_view)> on_message;
  std::function<void(const std::shared_ptr<WebSocketPeer>&)> on_close;
  // Larger client messages end the connection.
  std::size_t max_message_bytes = 64u << 10;
  // Messages queued beyond this end the connection (a peer that stopped reading).
  std::size_t max_queued = 1024;
};

struct ServerResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
  // A streamed body (SSE, files, chunked data). When set, `body` is ignored: the status and
  // headers go out first, then the function writes the body. With a "Content-Length" header the
  // bytes go out as they are, otherwise the body is sent chunked. The connection closes after.
  std::function<void(BodyWriter&)> stream;
  // Accepts the request as a WebSocket (status, headers and body are then unused). A request
  // that is no WebSocket upgrade gets 426 instead.
  std::shared_ptr<WebSocketHandlers> websocket;

  static ServerResponse text(int status, std::string body,
                             std::string content_type = "text/plain; charset=utf-8");
  static ServerResponse json(int status, std::string body);
};

// Runs on the connection's thread. An exception becomes a 500 reply.
using HttpHandler = std::function<ServerResponse(const ServerRequest&)>;

// Sees a request's head (its body still empty and unread). A reply returned here goes out at
// once and the connection closes without reading the body.
using HeadCheck = std::function<std::optional<ServerResponse>(const ServerRequest&)>;

struct HttpServerOptions {
  // Names the accept thread and every connection thread ("lirra-…", 15 characters kept).
  std::string thread_name = "lirra-http";
  // Requests with a larger body get 413.
  std::size_t max_body_bytes = 16u << 20;
  // Requests with a larger header block get 431.
  std::size_t max_header_bytes = 64u << 10;
  // How long a connection may wait for a request, or stall while reading or writing one.
  std::chrono::milliseconds idle_timeout{30'000};
  // Connections beyond this many get 503 and are closed.
  std::size_t max_connections = 64;
  // Connections from one address beyond this many get 503 and are closed; 0 means no cap.
  std::size_t max_connections_per_address = 0;
  // Refusals decided from the head alone (a wrong code, an unknown path, a body too large), so
  // that nobody can make the server take in a body it is going to refuse.
  HeadCheck check_head;
  // On: every reply is HTTP/1.0 and the connection closes after it; streamed bodies go out raw.
  bool http10_responses = false;
  // Off: a port that another socket holds (even in TIME_WAIT) fails to bind, so a caller that
  // searches for a free port moves on instead of sharing one.
  bool reuse_address = true;
  // Off: one request per connection, every reply closes it.
  bool keep_alive = true;
};

// Binding failed: the address is invalid or taken.
class BindError : public Error {
 public:
  BindError(const std::string& message, bool address_in_use)
      : Error(message), address_in_use_(address_in_use) {}
  bool address_in_use() const { return address_in_use_; }

 private:
  bool address_in_use_;
};

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HttpServerOptions options = {});
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `address` ("127.0.0.1", "0.0.0.0", "::1") and `port` (0 picks a free one), starts the
  // accept thread and returns the bound port. Throws BindError; throws lirra::Error when
  // already running.
  unsigned short start(const std::string& address, unsigned short port);

  // Closes the listening socket at once (the port is free when this returns) and leaves the
  // connections being served to finish; stop() still ends them.
  void stop_listening();

  // Closes the listener and every connection and joins all threads. Stream functions see
  // write() fail and wait_stop() return true. Safe to call more than once; start() may follow.
  void stop();

  bool running() const;
  unsigned short port() const;  // 0 when not running
  // Connections being served right now.
  std::size_t connection_count() const;
  // Request bytes read from clients since the server was made.
  std::uint64_t bytes_received() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lirra::net
