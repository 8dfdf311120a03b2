#include "net/http_server.h"

#include <array>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/event_flag.h"
#include "base/threads.h"

namespace lirra::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

bool is_http_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

constexpr std::size_t BODY_READ_CHUNK = 64 * 1024;

bool body_forbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// One client connection: its socket lives on its own io_context, which the connection's thread
// runs one operation at a time. Another thread reaches it only by posting to that context.
class Connection {
 public:
  asio::io_context ioc;
  beast::tcp_stream stream{ioc};
  std::thread thread;
  std::atomic<bool> done{false};
  std::string address;  // the peer's, set before the thread starts
  // Closes whatever took the socket over (a WebSocket); runs on the connection's thread.
  std::function<void()> close_hook;

  // Runs one asynchronous operation to completion on this thread.
  template <typename Start>
  beast::error_code run(Start&& start) {
    beast::error_code result = asio::error::operation_aborted;
    start([&result](beast::error_code ec, std::size_t) { result = ec; });
    ioc.restart();
    ioc.run();
    return result;
  }

  void close_now() {
    if (close_hook) close_hook();
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
  }

  // Safe from any thread: the close runs on the connection's own thread.
  void close_later() {
    asio::post(ioc, [this] { close_now(); });
  }
};

using WsStream = websocket::stream<beast::tcp_stream>;

// The writing side of a WebSocket connection: other threads post messages to the connection's
// io_context, where they are written one at a time.
class WsPeer : public WebSocketPeer, public std::enable_shared_from_this<WsPeer> {
 public:
  WsPeer(Connection& conn, WsStream& ws, std::size_t max_queued)
      : conn_(conn), ws_(ws), max_queued_(max_queued) {}

  bool send(std::string text) override {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    asio::post(conn_.ioc, [self = shared_from_this(), text = std::move(text)]() mutable {
      self->enqueue(std::move(text));
    });
    return true;
  }

  void close() override {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    asio::post(conn_.ioc, [self = shared_from_this()] { self->shutdown(); });
  }

  bool closed() const override {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

  // Before the connection's io_context goes away: no post may reach it after this.
  void mark_closed() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }

  // Connection thread only.
  void shutdown() {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

 private:
  void enqueue(std::string text) {
    if (queue_.size() >= max_queued_) {
      shutdown();  // the peer stopped reading
      return;
    }
    queue_.push_back(std::move(text));
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->queue_.pop_front();
                      self->writing_ = false;
                      if (ec) {
                        self->queue_.clear();
                        self->shutdown();
                      } else if (!self->queue_.empty()) {
                        self->write_next();
                      }
                    });
  }

  Connection& conn_;
  WsStream& ws_;
  const std::size_t max_queued_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::list<std::string> queue_;  // connection thread only
  bool writing_ = false;
};

}  // namespace

class HttpServer::Impl {
 public:
  Impl(HttpHandler handler, HttpServerOptions options)
      : handler_(std::move(handler)), options_(std::move(options)) {}

  unsigned short start(const std::string& address, unsigned short port);
  void stop_listening();
  void stop();

  bool running() const { return running_; }
  unsigned short port() const { return running_ ? port_.load() : 0; }
  std::size_t connection_count() const {
    const std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : connections_) n += c->done ? 0 : 1;
    return n;
  }
  std::uint64_t bytes_received() const { return bytes_received_; }

 private:
  class Writer;

  void accept_loop();
  void close_listener();
  void reap_finished();
  void launch(std::unique_ptr<Connection> conn);
  bool over_capacity(const Connection& conn) const;
  void refuse_busy(Connection& conn) const;
  void serve(Connection& conn);
  static ServerRequest request_head(Connection& conn, const http::request<http::string_body>& head);
  std::optional<ServerResponse> refuse_head(const ServerRequest& request,
                                            http::request_parser<http::string_body>& parser) const;
  bool read_head(Connection& conn, beast::flat_buffer& buffer,
                 http::request_parser<http::string_body>& parser);
  bool read_body(Connection& conn, beast::flat_buffer& buffer,
                 http::request_parser<http::string_body>& parser);
  bool reject(Connection& conn, const beast::error_code& ec);
  template <typename Read>
  beast::error_code counted_read(Connection& conn, beast::flat_buffer& buffer, Read&& read);
  bool send(Connection& conn, ServerResponse& res, bool head, unsigned version, bool keep_alive);
  bool send_stream(Connection& conn, ServerResponse& res, bool head, unsigned version);
  void send_error(Connection& conn, int status, unsigned version = 11);
  void serve_websocket(Connection& conn, http::request<http::string_body> req,
                       const WebSocketHandlers& handlers);
  ServerResponse call_handler(const ServerRequest& request) const;

  const HttpHandler handler_;
  const HttpServerOptions options_;

  asio::io_context accept_ioc_;
  tcp::acceptor acceptor_{accept_ioc_};
  std::thread accept_thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listening_{false};
  std::atomic<unsigned short> port_{0};
  EventFlag stop_event_;
  std::mutex lifecycle_mutex_;  // start() and stop() one at a time

  mutable std::mutex mutex_;  // guards connections_
  std::list<std::unique_ptr<Connection>> connections_;
  std::atomic<std::uint64_t> bytes_received_{0};
};

// Streams a body on the connection's thread: raw bytes, or chunks when `chunked`.
class HttpServer::Impl::Writer : public BodyWriter {
 public:
  Writer(Impl& server, Connection& conn, bool chunked)
      : server_(server), conn_(conn), chunked_(chunked) {}

  bool write(std::string_view data) override {
    if (!ok_ || server_.stopping_) return ok_ = false;
    if (data.empty()) return true;
    conn_.stream.expires_after(server_.options_.idle_timeout);
    beast::error_code ec;
    if (chunked_) {
      ec = conn_.run([&](auto handler) {
        asio::async_write(conn_.stream, http::make_chunk(asio::buffer(data.data(), data.size())),
                          std::move(handler));
      });
    } else {
      ec = conn_.run([&](auto handler) {
        asio::async_write(conn_.stream, asio::buffer(data.data(), data.size()), std::move(handler));
      });
    }
    if (ec) ok_ = false;
    return ok_;
  }

  bool wait_stop(std::chrono::milliseconds timeout) override {
    return server_.stop_event_.wait_for(timeout);
  }

  bool finish() {
    if (!ok_ || !chunked_ || server_.stopping_) return ok_;
    conn_.stream.expires_after(server_.options_.idle_timeout);
    const auto ec = conn_.run([&](auto handler) {
      asio::async_write(conn_.stream, http::make_chunk_last(), std::move(handler));
    });
    return !ec;
  }

 private:
  Impl& server_;
  Connection& conn_;
  const bool chunked_;
  bool ok_ = true;
};

unsigned short HttpServer::Impl::start(const std::string& address, unsigned short port) {
  const std::lock_guard lifecycle(lifecycle_mutex_);
  if (running_) throw Error("The HTTP server is already running");

  beast::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) throw BindError("Invalid listen address: " + address, false);
  const tcp::endpoint endpoint(ip, port);
  const std::string where = address + ":" + std::to_string(port);

  acceptor_ = tcp::acceptor(accept_ioc_);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(options_.reuse_address), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    const bool in_use = ec == asio::error::address_in_use;
    throw BindError(in_use
                        ? "Port " + std::to_string(port) + " on " + address + " is already in use"
                        : "Could not listen on " + where + ": " + ec.message(),
                    in_use);
  }
  port_ = acceptor_.local_endpoint().port();
  stopping_ = false;
  listening_ = true;
  stop_event_.clear();
  running_ = true;
  accept_thread_ = start_thread(options_.thread_name, [this] { accept_loop(); });
  return port_;
}

void HttpServer::Impl::stop() {
  const std::lock_guard lifecycle(lifecycle_mutex_);
  if (!running_) return;
  stopping_ = true;
  stop_event_.set();
  close_listener();

  std::list<std::unique_ptr<Connection>> connections;
  {
    const std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& c : connections) c->close_later();
  for (auto& c : connections) {
    if (c->thread.joinable()) c->thread.join();
  }
  running_ = false;
}

void HttpServer::Impl::stop_listening() {
  const std::lock_guard lifecycle(lifecycle_mutex_);
  if (running_) close_listener();
}

// With the lifecycle lock held.
void HttpServer::Impl::close_listener() {
  listening_ = false;
  asio::post(accept_ioc_, [this] {
    beast::error_code ec;
    acceptor_.close(ec);
  });
  if (accept_thread_.joinable()) accept_thread_.join();
  // The accept thread may have left before running the close: run it now, so it cannot close
  // the listener of a later start().
  accept_ioc_.restart();
  accept_ioc_.poll();
  beast::error_code ec;
  acceptor_.close(ec);
}

void HttpServer::Impl::accept_loop() {
  while (!stopping_ && listening_) {
    auto conn = std::make_unique<Connection>();
    beast::error_code ec = asio::error::operation_aborted;
    acceptor_.async_accept(conn->stream.socket(), [&ec](beast::error_code e) { ec = e; });
    accept_ioc_.restart();
    accept_ioc_.run();
    if (stopping_ || !listening_) break;
    if (ec) {
      // Out of descriptors and the like: back off instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Replies and WebSocket frames are small and wanted at once: no waiting on Nagle.
    beast::error_code no_delay_error;
    conn->stream.socket().set_option(tcp::no_delay(true), no_delay_error);
    beast::error_code peer_error;
    const auto peer = conn->stream.socket().remote_endpoint(peer_error);
    if (!peer_error) conn->address = peer.address().to_string();
    reap_finished();
    if (over_capacity(*conn)) {
      refuse_busy(*conn);
      continue;
    }
    launch(std::move(conn));
  }
}

bool HttpServer::Impl::over_capacity(const Connection& conn) const {
  const std::lock_guard lock(mutex_);
  std::size_t all = 0, same_address = 0;
  for (const auto& c : connections_) {
    if (c->done) continue;
    ++all;
    same_address += c->address == conn.address ? 1 : 0;
  }
  return all >= options_.max_connections || (options_.max_connections_per_address != 0 &&
                                             same_address >= options_.max_connections_per_address);
}

void HttpServer::Impl::refuse_busy(Connection& conn) const {
  const std::string_view busy =
      options_.http10_responses
          ? "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"
          : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n";
  beast::error_code ignored;
  asio::write(conn.stream.socket(), asio::buffer(busy.data(), busy.size()), ignored);
  conn.close_now();
}

void HttpServer::Impl::reap_finished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void HttpServer::Impl::launch(std::unique_ptr<Connection> conn) {
  Connection& c = *conn;
  const std::lock_guard lock(mutex_);
  connections_.push_back(std::move(conn));
  c.thread = start_thread(options_.thread_name, [this, &c] {
    try {
      serve(c);
    } catch (...) {
      // Nothing may leave a connection thread; the socket closes below.
    }
    c.close_now();
    c.done = true;
  });
}

void HttpServer::Impl::serve(Connection& conn) {
  beast::flat_buffer buffer;
  while (!stopping_) {
    http::request_parser<http::string_body> parser;
    // With a head check, a stated length over the cap is refused there like any other refusal,
    // before a byte of the body is read.
    if (options_.check_head) {
      parser.body_limit(boost::none);
    } else {
      parser.body_limit(options_.max_body_bytes);
    }
    parser.header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
    if (!read_head(conn, buffer, parser)) return;

    ServerRequest request = request_head(conn, parser.get());
    const unsigned version = options_.http10_responses ? 10 : parser.get().version();
    const bool is_head = parser.get().method() == http::verb::head;
    if (auto refusal = refuse_head(request, parser)) {
      // The body stays unread: closing now costs a client that sent one its unsent rest.
      send(conn, *refusal, is_head, version, false);
      return;
    }
    if (!read_body(conn, buffer, parser)) return;

    auto req = parser.release();
    request.body = std::move(req.body());
    ServerResponse response = call_handler(request);
    if (response.websocket) {
      if (!request.is_websocket_upgrade()) {
        send_error(conn, 426, req.version());
      } else {
        serve_websocket(conn, std::move(req), *response.websocket);
      }
      return;
    }
    const bool keep_alive = options_.keep_alive && req.keep_alive() && !stopping_ &&
                            !response.stream && !options_.http10_responses;
    if (!send(conn, response, is_head, version, keep_alive) || !keep_alive) return;
  }
}

ServerRequest HttpServer::Impl::request_head(Connection& conn,
                                             const http::request<http::string_body>& head) {
  ServerRequest request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    request.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  beast::error_code ec;
  const auto peer = conn.stream.socket().remote_endpoint(ec);
  if (!ec) {
    request.remote_address = peer.address().to_string();
    request.remote_port = peer.port();
  }
  return request;
}

// The head check's refusal, or 413 for a stated length over the cap; nullopt lets the body be
// read, under the cap from here on.
std::optional<ServerResponse> HttpServer::Impl::refuse_head(
    const ServerRequest& request, http::request_parser<http::string_body>& parser) const {
  if (!options_.check_head) return std::nullopt;
  std::optional<ServerResponse> refusal;
  try {
    refusal = options_.check_head(request);
  } catch (...) {
    refusal = ServerResponse::text(500, "Internal Server Error");
  }
  const auto length = parser.content_length();
  if (!refusal && length && *length > options_.max_body_bytes) {
    refusal = ServerResponse::text(413, "Payload Too Large");
  }
  parser.body_limit(options_.max_body_bytes);
  if (refusal) {
    refusal->stream = nullptr;
    refusal->websocket = nullptr;
  }
  return refusal;
}

// Runs one read into `buffer` and counts the bytes it took from the socket.
template <typename Read>
beast::error_code HttpServer::Impl::counted_read(Connection& conn, beast::flat_buffer& buffer,
                                                 Read&& read) {
  const std::size_t before = buffer.size();
  std::size_t consumed = 0;
  beast::error_code result = asio::error::operation_aborted;
  read([&](beast::error_code ec, std::size_t n) {
    result = ec;
    consumed = n;
  });
  conn.ioc.restart();
  conn.ioc.run();
  // The parser took `consumed` bytes out of the buffer, which held `before` bytes to start with.
  bytes_received_ += consumed + buffer.size() - before;
  return result;
}

// Answers a malformed or oversized request itself; always false (the connection is done).
bool HttpServer::Impl::reject(Connection& conn, const beast::error_code& ec) {
  if (ec == http::error::body_limit) {
    send_error(conn, 413);
  } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    send_error(conn, 431);
  } else if (is_http_error(ec) && ec != http::error::end_of_stream &&
             ec != http::error::partial_message) {
    send_error(conn, 400);
  }
  return false;
}

// Reads a request's head; false means the connection is done.
bool HttpServer::Impl::read_head(Connection& conn, beast::flat_buffer& buffer,
                                 http::request_parser<http::string_body>& parser) {
  conn.stream.expires_after(options_.idle_timeout);
  const auto ec = counted_read(conn, buffer, [&](auto handler) {
    http::async_read_header(conn.stream, buffer, parser, std::move(handler));
  });
  return ec ? reject(conn, ec) : true;
}

// Reads the rest of the request once its head was accepted; false means the connection is done.
bool HttpServer::Impl::read_body(Connection& conn, beast::flat_buffer& buffer,
                                 http::request_parser<http::string_body>& parser) {
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
    conn.stream.expires_after(options_.idle_timeout);
    const auto ec = conn.run([&](auto handler) {
      asio::async_write(conn.stream, asio::buffer(CONTINUE.data(), CONTINUE.size()),
                        std::move(handler));
    });
    if (ec) return false;
  }
  if (parser.is_done()) return true;
  // Beast reads no more than the buffer's spare room at a time, 512 bytes for a fresh buffer:
  // a large body would take one wake-up per 512 bytes.
  buffer.reserve(buffer.size() + BODY_READ_CHUNK);
  conn.stream.expires_after(options_.idle_timeout);
  const auto ec = counted_read(conn, buffer, [&](auto handler) {
    http::async_read(conn.stream, buffer, parser, std::move(handler));
  });
  return ec ? reject(conn, ec) : true;
}

ServerResponse HttpServer::Impl::call_handler(const ServerRequest& request) const {
  try {
    return handler_(request);
  } catch (...) {
    return ServerResponse::text(500, "Internal Server Error");
  }
}

bool HttpServer::Impl::send(Connection& conn, ServerResponse& res, bool head, unsigned version,
                            bool keep_alive) {
  if (res.stream) return send_stream(conn, res, head, version);

  http::response<http::string_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  for (const auto& [name, value] : res.headers) out.insert(name, value);
  if (body_forbidden(res.status)) {
    res.body.clear();
    out.erase(http::field::content_length);
  }
  out.body() = std::move(res.body);
  // A HEAD reply may announce the size of the body it does not carry.
  if (!(head && out.count(http::field::content_length) > 0)) out.prepare_payload();
  out.keep_alive(keep_alive);

  conn.stream.expires_after(options_.idle_timeout);
  beast::error_code ec;
  if (head) {
    http::response_serializer<http::string_body> serializer(out);
    ec = conn.run([&](auto handler) {
      http::async_write_header(conn.stream, serializer, std::move(handler));
    });
  } else {
    ec = conn.run([&](auto handler) { http::async_write(conn.stream, out, std::move(handler)); });
  }
  return !ec;
}

bool HttpServer::Impl::send_stream(Connection& conn, ServerResponse& res, bool head,
                                   unsigned version) {
  http::response<http::empty_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  for (const auto& [name, value] : res.headers) out.insert(name, value);
  const bool chunked = !head && version >= 11 && out.count(http::field::content_length) == 0;
  if (chunked) out.chunked(true);
  out.keep_alive(false);
  // A stream may name its own Connection value (an event stream says keep-alive); the connection
  // still closes when the stream ends.
  if (const auto connection = res.headers.get("Connection")) {
    out.set(http::field::connection, *connection);
  }

  http::response_serializer<http::empty_body> serializer(out);
  conn.stream.expires_after(options_.idle_timeout);
  const auto ec = conn.run(
      [&](auto handler) { http::async_write_header(conn.stream, serializer, std::move(handler)); });
  if (ec || head) return false;

  Writer writer(*this, conn, chunked);
  try {
    res.stream(writer);
  } catch (...) {
    // The reply is already under way: all that is left is to end the connection.
    return false;
  }
  writer.finish();
  return false;
}

void HttpServer::Impl::send_error(Connection& conn, int status, unsigned version) {
  http::response<http::string_body> out;
  out.version(options_.http10_responses ? 10 : version);
  out.result(static_cast<unsigned>(status));
  out.set(http::field::content_type, "text/plain; charset=utf-8");
  out.body() = std::string(http::obsolete_reason(static_cast<http::status>(status)));
  out.prepare_payload();
  out.keep_alive(false);
  conn.stream.expires_after(options_.idle_timeout);
  const auto ec =
      conn.run([&](auto handler) { http::async_write(conn.stream, out, std::move(handler)); });
  if (ec) return;
  // Let the client read the reply before the close: a client still sending a body would
  // otherwise get a reset instead of the status.
  beast::error_code ignored;
  conn.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 16384> scratch{};
  for (int i = 0; i < 256; ++i) {  // at most 4 MiB, each read waiting at most 0.5 s
    conn.stream.expires_after(std::chrono::milliseconds(500));
    const auto read_ec = conn.run([&](auto handler) {
      conn.stream.async_read_some(asio::buffer(scratch), std::move(handler));
    });
    if (read_ec) break;
  }
}

void HttpServer::Impl::serve_websocket(Connection& conn, http::request<http::string_body> req,
                                       const WebSocketHandlers& handlers) {
  WsStream ws(std::move(conn.stream));
  conn.close_hook = [&ws] {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  };
  struct HookReset {
    Connection& conn;
    ~HookReset() { conn.close_hook = nullptr; }
  } hook_reset{conn};
  beast::get_lowest_layer(ws).expires_never();
  // No idle timer: its pending wait would outlive a closed socket and keep the loop below
  // running. Applications that need keep-alive send their own frames.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(handlers.max_message_bytes);

  beast::error_code ec = asio::error::operation_aborted;
  ws.async_accept(req, [&ec](beast::error_code e) { ec = e; });
  conn.ioc.restart();
  conn.ioc.run();
  if (ec || stopping_) return;

  const auto peer = std::make_shared<WsPeer>(conn, ws, handlers.max_queued);
  try {
    if (handlers.on_open) handlers.on_open(peer);
  } catch (...) {
    peer->mark_closed();
    return;
  }

  // Reads until the client leaves or the server stops; sends from other threads are run in
  // between by the same io_context.
  beast::flat_buffer buffer;
  bool finished = false;
  std::function<void()> read_next = [&] {
    ws.async_read(buffer, [&](beast::error_code read_ec, std::size_t) {
      if (read_ec) {
        finished = true;
        peer->shutdown();
        return;
      }
      if (handlers.on_message) {
        try {
          handlers.on_message(beast::buffers_to_string(buffer.data()));
        } catch (...) {
        }
      }
      buffer.consume(buffer.size());
      read_next();
    });
  };
  read_next();
  // Runs until the connection is done, checking for a server stop every quarter second.
  conn.ioc.restart();
  while (!finished && !conn.ioc.stopped()) {
    conn.ioc.run_for(std::chrono::milliseconds(250));
    if (stopping_) peer->shutdown();
  }
  peer->mark_closed();
  conn.ioc.poll();  // writes that the close failed finish now
  try {
    if (handlers.on_close) handlers.on_close(peer);
  } catch (...) {
  }
}

HttpServer::HttpServer(HttpHandler handler, HttpServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

HttpServer::~HttpServer() {
  impl_->stop();
}

unsigned short HttpServer::start(const std::string& address, unsigned short port) {
  return impl_->start(address, port);
}

void HttpServer::stop_listening() {
  impl_->stop_listening();
}

void HttpServer::stop() {
  impl_->stop();
}

bool HttpServer::running() const {
  return impl_->running();
}

unsigned short HttpServer::port() const {
  return impl_->port();
}

std::size_t HttpServer::connection_count() const {
  return impl_->connection_count();
}

std::uint64_t HttpServer::bytes_received() const {
  return impl_->bytes_received();
}

}  // namespace lirra::net
