#include "net/websocket_client.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <variant>

#include "net/url.h"

namespace lirra::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

std::string describe(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return "connection closed by the server";
  if (ec == asio::error::eof || ec == asio::error::connection_reset) return "connection lost";
  if (ec == beast::error::timeout) return "the connection went silent";
  return ec.message();
}

}  // namespace

class WebSocketClient::Impl {
 public:
  void connect(const std::string& url, const WebSocketOptions& options);
  std::optional<std::string> receive(std::chrono::milliseconds timeout);
  void send(std::string_view text);
  void close();

 private:
  // Runs the io_context until `done` or the deadline; false on time-out.
  bool run_until(const bool& done, std::optional<std::chrono::milliseconds> timeout);

  // Calls fn with the open socket, whichever kind it is.
  template <typename Fn>
  void with_socket(Fn&& fn) {
    std::visit(
        [&](auto& socket) {
          if (socket) fn(*socket);
        },
        socket_);
  }

  asio::io_context ioc_;
  ssl::context tls_{ssl::context::tls_client};
  std::variant<std::unique_ptr<PlainSocket>, std::unique_ptr<TlsSocket>> socket_;
  bool open_ = false;

  // A receive that timed out stays pending; its result lands here.
  bool read_pending_ = false;
  bool read_done_ = false;
  beast::error_code read_error_;
  beast::flat_buffer buffer_;
};

bool WebSocketClient::Impl::run_until(const bool& done,
                                      std::optional<std::chrono::milliseconds> timeout) {
  const auto deadline =
      std::chrono::steady_clock::now() + timeout.value_or(std::chrono::hours(24 * 365));
  while (!done) {
    if (ioc_.stopped()) ioc_.restart();
    if (ioc_.run_one_until(deadline) == 0 && !done) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }
  return true;
}

void WebSocketClient::Impl::connect(const std::string& url, const WebSocketOptions& options) {
  // The URL parser knows the HTTP schemes; ws and wss share their ports and shape.
  const bool secure = url.starts_with("wss://");
  if (!secure && !url.starts_with("ws://")) throw WebSocketError("not a WebSocket address: " + url);
  const auto parts = parse_url((secure ? "https" : "http") + url.substr(secure ? 3 : 2));
  if (!parts) throw WebSocketError("not a WebSocket address: " + url);
  const std::string target = parts->path + (parts->query.empty() ? "" : "?" + parts->query);
  const bool v6 = parts->host.find(':') != std::string::npos;
  const std::string host_header =
      (v6 ? "[" + parts->host + "]" : parts->host) + ":" + std::to_string(parts->port);

  beast::error_code ec;
  bool done = false;
  tcp::resolver resolver(ioc_);
  const auto endpoints = resolver.resolve(parts->host, std::to_string(parts->port), ec);
  if (ec) throw WebSocketError("could not resolve " + parts->host + ": " + ec.message());

  const auto handshake = [&](auto& ws) {
    auto& tcp_layer = beast::get_lowest_layer(ws);
    tcp_layer.expires_after(options.open_timeout);
    done = false;
    tcp_layer.async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    run_until(done, std::nullopt);
    if (ec) throw WebSocketError("cannot connect to " + host_header + ": " + describe(ec));
    beast::error_code ignored;
    tcp_layer.socket().set_option(tcp::no_delay(true), ignored);  // small frames, sent at once

    if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TlsSocket>) {
      if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), parts->host.c_str())) {
        throw WebSocketError("TLS setup failed for " + parts->host);
      }
      ws.next_layer().set_verify_callback(ssl::host_name_verification(parts->host));
      done = false;
      ws.next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
        ec = e;
        done = true;
      });
      run_until(done, std::nullopt);
      if (ec) throw WebSocketError("TLS error with " + parts->host + ": " + ec.message());
    }

    tcp_layer.expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = options.open_timeout;
    if (options.silence_limit) {
      timeouts.idle_timeout = *options.silence_limit;
      timeouts.keep_alive_pings = true;
    }
    ws.set_option(timeouts);
    ws.read_message_max(options.max_message_bytes);
    const HttpHeaders headers = options.headers;
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      req.set(beast::http::field::user_agent, "Lirra");
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type response;
    done = false;
    ws.async_handshake(response, host_header, target, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    run_until(done, std::nullopt);
    if (ec == websocket::error::upgrade_declined) {
      throw WebSocketError("handshake rejected: HTTP " + std::to_string(response.result_int()));
    }
    if (ec) throw WebSocketError("handshake failed: " + describe(ec));
  };

  if (secure) {
    beast::error_code ca_error;
    if (options.ca_file) {
      tls_.load_verify_file(options.ca_file->string(), ca_error);
    } else {
      tls_.set_default_verify_paths(ca_error);
    }
    if (ca_error) {
      throw WebSocketError("cannot load the trusted certificates" +
                           (options.ca_file ? " from " + options.ca_file->string() : "") + ": " +
                           ca_error.message());
    }
    tls_.set_verify_mode(ssl::verify_peer);
    auto ws = std::make_unique<TlsSocket>(ioc_, tls_);
    handshake(*ws);
    socket_ = std::move(ws);
  } else {
    auto ws = std::make_unique<PlainSocket>(ioc_);
    handshake(*ws);
    socket_ = std::move(ws);
  }
  open_ = true;
}

std::optional<std::string> WebSocketClient::Impl::receive(std::chrono::milliseconds timeout) {
  if (!open_) throw WebSocketError("not connected");
  if (!read_pending_) {
    read_pending_ = true;
    read_done_ = false;
    buffer_.clear();
    with_socket([&](auto& ws) {
      ws.async_read(buffer_, [this](beast::error_code e, std::size_t) {
        read_error_ = e;
        read_done_ = true;
      });
    });
  }
  if (!run_until(read_done_, timeout)) return std::nullopt;
  read_pending_ = false;
  if (read_error_) {
    open_ = false;
    throw WebSocketError(describe(read_error_));
  }
  return beast::buffers_to_string(buffer_.data());
}

void WebSocketClient::Impl::send(std::string_view text) {
  if (!open_) throw WebSocketError("not connected");
  beast::error_code ec;
  bool done = false;
  with_socket([&](auto& ws) {
    ws.text(true);
    ws.async_write(asio::buffer(text.data(), text.size()), [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
  });
  run_until(done, std::nullopt);
  if (ec) {
    open_ = false;
    throw WebSocketError(describe(ec));
  }
}

void WebSocketClient::Impl::close() {
  const bool was_open = open_;
  open_ = false;
  const auto release = [](auto& ws) {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  };
  with_socket([&](auto& ws) {
    if (was_open) {
      // A polite close (a pending read may run alongside), bounded so a stalled peer cannot
      // hold us.
      bool done = false;
      ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
      run_until(done, std::chrono::seconds(1));
    }
    release(ws);
    // Let the cancelled handlers run while what they point at still exists.
    ioc_.restart();
    ioc_.poll();
  });
  read_pending_ = false;
}

WebSocketClient::WebSocketClient() : impl_(std::make_unique<Impl>()) {}

WebSocketClient::~WebSocketClient() {
  impl_->close();
}

void WebSocketClient::connect(const std::string& url, const WebSocketOptions& options) {
  impl_->connect(url, options);
}

std::optional<std::string> WebSocketClient::receive(std::chrono::milliseconds timeout) {
  return impl_->receive(timeout);
}

void WebSocketClient::send(std::string_view text) {
  impl_->send(text);
}

void WebSocketClient::close() {
  impl_->close();
}

}  // namespace lirra::net
