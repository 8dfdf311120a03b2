#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// A bare WebSocket client for the automation API's tests: it can send what a well-behaved
// client never does (binary frames, an Origin header, huge frames), stop reading, and tell the
// close code the server sent.
namespace lirra::test {

class WsTestClient {
 public:
  struct Received {
    std::optional<std::string> message;
    bool closed = false;
    std::uint16_t close_code = 0;
  };

  // Opens ws://127.0.0.1:port/; returns the HTTP status the handshake got (101 when open).
  // `receive_buffer` shrinks the socket's buffer (a client that reads slowly).
  int connect(unsigned short port, const std::optional<std::string>& origin = std::nullopt,
              std::optional<int> receive_buffer = std::nullopt) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.open(asio::ip::tcp::v4());
    if (receive_buffer) socket.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.set_option(
        beast::websocket::stream_base::decorator([origin](beast::websocket::request_type& req) {
          if (origin) req.set(beast::http::field::origin, *origin);
        }));
    beast::websocket::response_type response;
    beast::error_code ec;
    ws_.handshake(response, "127.0.0.1:" + std::to_string(port), "/", ec);
    return static_cast<int>(response.result_int());
  }

  void send(const std::string& text, bool binary = false) {
    ws_.binary(binary);
    boost::beast::error_code ec;
    ws_.write(boost::asio::buffer(text), ec);
  }

  // The next message, or how the connection ended; nothing within `limit` gives neither.
  Received receive(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    namespace beast = boost::beast;
    Received out;
    if (ended_) {
      out.closed = true;
      out.close_code = code_;
      return out;
    }
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code error;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      done = true;
      error = ec;
    });
    ioc_.restart();
    ioc_.run_for(limit);
    if (!done) {
      beast::get_lowest_layer(ws_).cancel();
      ioc_.restart();
      ioc_.run();
      ended_ = true;
      return out;
    }
    if (error) {
      ended_ = true;
      code_ = static_cast<std::uint16_t>(ws_.reason().code);
      out.closed = true;
      out.close_code = code_;
      return out;
    }
    out.message = beast::buffers_to_string(buffer.data());
    return out;
  }

  // Reads until the connection ends; its close code (0 for none).
  std::uint16_t wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const Received got = receive(left);
      if (got.closed) return got.close_code;
      if (!got.message) break;
    }
    return 0;
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{ioc_};
  bool ended_ = false;
  std::uint16_t code_ = 0;
};

}  // namespace lirra::test
