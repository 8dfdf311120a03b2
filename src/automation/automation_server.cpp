#include "automation/automation_server.h"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "automation/protocol.h"
#include "base/error.h"
#include "base/sha256.h"
#include "base/threads.h"

namespace lirra::automation {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Connections still in their handshake beyond the clients: more are closed at once.
constexpr std::size_t MAX_HANDSHAKING = 16;
constexpr std::size_t READ_CHUNK = 16u << 10;
constexpr std::size_t EVENT_COUNT = 6;

std::size_t event_index(std::string_view name) {
  const auto& names = event_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return EVENT_COUNT;
}

}  // namespace

class Session;

// One run of the server: its thread, its sockets and its clients. Sessions live on the thread.
struct Run {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::set<std::shared_ptr<Session>> sessions;  // server thread only
  std::size_t handshaking = 0;                  // server thread only
  std::array<std::atomic<int>, EVENT_COUNT> listeners{};
  std::atomic<std::size_t> clients{0};
  int port = 0;  // set before the thread starts
};

class ServerCore {
 public:
  explicit ServerCore(ServerOptions options) : options_(std::move(options)) {}

  std::string token() const {
    const std::lock_guard lock(token_mutex_);
    return options_.token;
  }
  void set_token(std::string token) {
    const std::lock_guard lock(token_mutex_);
    options_.token = std::move(token);
  }
  const ServerOptions& options() const { return options_; }

  std::shared_ptr<Run> run() const {
    const std::lock_guard lock(run_mutex_);
    return run_;
  }
  void set_run(std::shared_ptr<Run> run) {
    const std::lock_guard lock(run_mutex_);
    run_ = std::move(run);
  }

 private:
  ServerOptions options_;
  mutable std::mutex token_mutex_;
  mutable std::mutex run_mutex_;
  std::shared_ptr<Run> run_;
};

// One connection: the HTTP handshake with its checks, then the WebSocket with hello, requests,
// replies and events. Every member runs on the server's thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Run& run, std::shared_ptr<ServerCore> server)
      : ws_(std::move(socket)), run_(run), server_(std::move(server)) {}

  void start() {
    ++run_.handshaking;
    parser_.header_limit(8u << 10);
    parser_.body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(server_->options().handshake_timeout);
    http::async_read(
        ws_.next_layer(), buffer_, parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
  }

  // Queues a frame; a client that leaves too much unread is dropped.
  void send(std::shared_ptr<const std::string> frame) {
    if (closing_ || !open_) return;
    unsent_bytes_ += frame->size();
    if (unsent_bytes_ > MAX_UNSENT_BYTES) {
      drop();
      return;
    }
    outbox_.push_back(std::move(frame));
    if (!writing_) write_next();
  }

  bool listens(std::size_t event) const { return (events_ >> event) & 1u; }

  void drop() {
    closing_ = true;
    outbox_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void on_request(beast::error_code ec) {
    --run_.handshaking;
    if (ec) return drop();
    const auto& req = parser_.get();
    std::optional<std::string> origin;
    if (const auto it = req.find(http::field::origin); it != req.end()) {
      origin = std::string(it->value());
    }
    if (!websocket::is_upgrade(req))
      return refuse(http::status::upgrade_required, "WebSocket only");
    if (!origin_allowed(origin)) return refuse(http::status::forbidden, "origin not allowed");
    if (run_.sessions.size() >= MAX_CLIENTS) {
      return refuse(http::status::service_unavailable, "too many clients");
    }
    run_.sessions.insert(shared_from_this());
    run_.clients = run_.sessions.size();
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code accept_ec) {
      if (accept_ec) return self->finish();
      self->open_ = true;
      self->read_next();
    });
  }

  void refuse(http::status status, const char* why) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set(http::field::connection, "close");
    res->body() = std::string(why) + "\n";
    res->prepare_payload();
    http::async_write(
        ws_.next_layer(), *res,
        [self = shared_from_this(), res](beast::error_code, std::size_t) { self->drop(); });
  }

  void read_next() {
    ws_.async_read_some(
        buffer_, READ_CHUNK,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return finish();
    if (buffer_.size() > MAX_FRAME_BYTES) return close_with(CLOSE_TOO_LARGE, "message too large");
    if (!ws_.is_message_done()) return read_next();
    std::string message = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!authenticated_) return on_hello(ws_.got_binary() ? std::string() : message);
    on_message(message, ws_.got_binary());
    if (!closing_) read_next();
  }

  void on_hello(const std::string& message) {
    const auto request = parse_json(message);
    const bool hello = request && request->is_object() && request->value("op", "") == "hello" &&
                       request->contains("token") && (*request)["token"].is_string();
    // Hashes first: the comparison takes the same time whatever the token's length.
    if (hello && constant_time_equal(sha256_hex((*request)["token"].get<std::string>()),
                                     sha256_hex(server_->token()))) {
      authenticated_ = true;
      reply(request->contains("id") ? (*request)["id"] : Json(nullptr), Json{{"ok", true}});
      return read_next();
    }
    // No more reading: the connection only waits out the delay, then closes.
    auto timer = std::make_shared<asio::steady_timer>(run_.ioc, server_->options().bad_token_delay);
    timer->async_wait([self = shared_from_this(), timer](beast::error_code) {
      self->close_with(CLOSE_BAD_TOKEN, "bad token");
    });
  }

  void on_message(const std::string& message, bool binary) {
    if (binary) return reply(nullptr, error("binary frames are not accepted"));
    const auto request = parse_json(message);
    if (!request) return reply(nullptr, error("not JSON"));
    const Json id = request->is_object() && request->contains("id") ? (*request)["id"] : Json();
    if (rate_limited()) return reply(id, error("rate limited"));
    if (const auto problem = request_error(*request)) return reply(id, error(*problem));
    const std::string op = (*request)["op"].get<std::string>();
    if (op == "hello") return reply(id, error("hello was already said"));
    if (op == "subscribe") return reply(id, subscribe((*request)["events"]));
    const auto handler = server_->options().handler;
    if (!handler) return reply(id, error("not available"));
    handler(*request, replier(id));
  }

  static Json error(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

  bool rate_limited() {
    const auto now = std::chrono::steady_clock::now();
    if (now - window_start_ >= std::chrono::seconds(1)) {
      window_start_ = now;
      window_count_ = 0;
    }
    return ++window_count_ > MAX_REQUESTS_PER_SECOND;
  }

  Json subscribe(const Json& names) {
    for (const Json& name : names) {
      const std::size_t index = event_index(name.get<std::string>());
      if (index < EVENT_COUNT && !listens(index)) {
        events_ |= 1u << index;
        ++run_.listeners[index];
      }
    }
    Json listening = Json::array();
    for (std::size_t i = 0; i < EVENT_COUNT; ++i) {
      if (listens(i)) listening.push_back(event_names()[i]);
    }
    return Json{{"ok", true}, {"events", listening}};
  }

  // A reply that may come from any thread, after this session is gone or the server stopped.
  Reply replier(Json id) {
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Run> run = server_->run();
    return [weak, run, id = std::move(id)](Json body) {
      const auto live = run.lock();
      if (!live) return;
      asio::post(live->ioc, [weak, id, body = std::move(body)] {
        if (const auto self = weak.lock()) self->reply(id, body);
      });
    };
  }

  void reply(const Json& id, const Json& body) {
    Json frame = Json{{"id", id}};
    for (const auto& [key, value] : body.items()) frame[key] = value;
    send(std::make_shared<const std::string>(dump_json(frame)));
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*outbox_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) return self->drop();
                      if (self->outbox_.empty()) return;  // dropped meanwhile
                      self->unsent_bytes_ -= self->outbox_.front()->size();
                      self->outbox_.pop_front();
                      if (!self->outbox_.empty()) return self->write_next();
                      if (self->close_code_) self->start_close();
                    });
  }

  // A polite close after whatever is queued.
  void close_with(std::uint16_t code, const char* reason) {
    if (closing_ || !open_) return drop();
    closing_ = true;
    close_code_ = code;
    close_reason_ = reason;
    if (!writing_) start_close();
  }

  void start_close() {
    ws_.async_close(
        websocket::close_reason(static_cast<websocket::close_code>(close_code_), close_reason_),
        [self = shared_from_this()](beast::error_code) { self->drop(); });
  }

  // The connection is over: its events stop, its place is free.
  void finish() {
    drop();
    if (run_.sessions.erase(shared_from_this()) == 0) return;
    run_.clients = run_.sessions.size();
    for (std::size_t i = 0; i < EVENT_COUNT; ++i) {
      if (listens(i)) --run_.listeners[i];
    }
    events_ = 0;
  }

  websocket::stream<beast::tcp_stream> ws_;
  Run& run_;
  std::shared_ptr<ServerCore> server_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  std::size_t unsent_bytes_ = 0;
  bool writing_ = false;
  bool open_ = false;
  bool closing_ = false;
  bool authenticated_ = false;
  std::uint16_t close_code_ = 0;
  const char* close_reason_ = "";
  unsigned events_ = 0;
  std::chrono::steady_clock::time_point window_start_{};
  int window_count_ = 0;
};

namespace {

void accept_next(Run& run, const std::shared_ptr<ServerCore>& server) {
  run.acceptor.async_accept([&run, server](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !run.acceptor.is_open()) return;
    if (!ec) {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      if (run.handshaking >= MAX_HANDSHAKING) {
        socket.close(ignored);
      } else {
        std::make_shared<Session>(std::move(socket), run, server)->start();
      }
    }
    accept_next(run, server);
  });
}

bool bind_port(tcp::acceptor& acceptor, int port) {
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
  }
  return !ec;
}

}  // namespace

AutomationServer::AutomationServer(ServerOptions options)
    : impl_(std::make_shared<ServerCore>(std::move(options))) {}

AutomationServer::~AutomationServer() {
  stop();
}

int AutomationServer::start(int first_port, int attempts) {
  if (running()) throw Error("The automation API is already running.");
  auto run = std::make_shared<Run>();
  int bound = 0;
  for (int port = first_port; port < first_port + attempts && port <= 65535; ++port) {
    if (port > 0 && bind_port(run->acceptor, port)) {
      bound = port;
      break;
    }
  }
  if (bound == 0) {
    throw Error("no free port from " + std::to_string(first_port) + " to " +
                std::to_string(first_port + attempts - 1));
  }
  run->port = bound;
  accept_next(*run, impl_);
  Run* raw = run.get();
  run->thread = start_thread("lirra-automation", [raw] { raw->ioc.run(); });
  impl_->set_run(std::move(run));
  return bound;
}

void AutomationServer::stop() {
  const auto run = impl_->run();
  if (!run) return;
  asio::post(run->ioc, [raw = run.get()] {
    beast::error_code ignored;
    raw->acceptor.close(ignored);
    for (const auto& session : raw->sessions) session->drop();
    raw->sessions.clear();
    raw->ioc.stop();
  });
  if (run->thread.joinable()) run->thread.join();
  impl_->set_run(nullptr);
}

bool AutomationServer::running() const {
  return impl_->run() != nullptr;
}

int AutomationServer::port() const {
  const auto run = impl_->run();
  return run ? run->port : 0;
}

void AutomationServer::set_token(std::string token) {
  impl_->set_token(std::move(token));
}

void AutomationServer::publish(const std::string& name, const std::function<Json()>& fields) {
  const std::size_t index = event_index(name);
  const auto run = impl_->run();
  if (!run || index >= EVENT_COUNT || run->listeners[index].load() <= 0) return;
  Json frame = Json{{"event", name}};
  const Json extra = fields();
  for (const auto& [key, value] : extra.items()) frame[key] = value;
  auto text = std::make_shared<const std::string>(dump_json(frame));
  asio::post(run->ioc, [raw = run.get(), index, text = std::move(text)] {
    for (const auto& session : raw->sessions) {
      if (session->listens(index)) session->send(text);
    }
  });
}

std::size_t AutomationServer::client_count() const {
  const auto run = impl_->run();
  return run ? run->clients.load() : 0;
}

}  // namespace lirra::automation
