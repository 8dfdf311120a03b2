#pragma once

// A plain TCP client for the overlay server's tests: whole raw requests, replies read to the
// close, and event streams read frame by frame, all on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirra::testing {

// A connected socket, closed on destruction; -1 when the connection failed.
class Socket {
 public:
  explicit Socket(int port, int receive_buffer = 0, uint32_t address = INADDR_LOOPBACK) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(address);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool send_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Appends what arrives within `timeout` to `into`; false once the peer closed.
  bool read_some(std::string& into, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }

  // Everything up to the close (or the deadline).
  std::string read_to_close(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      if (!read_some(out, std::chrono::milliseconds(200))) break;
    }
    return out;
  }

 private:
  int fd_ = -1;
};

struct RawReply {
  int status = 0;
  std::string status_line;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

inline RawReply parse_reply(const std::string& raw) {
  RawReply reply;
  const size_t head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  reply.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  size_t at = head.find("\r\n");
  reply.status_line = head.substr(0, at);
  if (reply.status_line.size() >= 12) reply.status = std::stoi(reply.status_line.substr(9, 3));
  while (at != std::string::npos) {
    const size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t value_at = colon + 1;
      while (value_at < line.size() && line[value_at] == ' ') ++value_at;
      reply.headers[name] = line.substr(value_at);
    }
    at = next;
  }
  return reply;
}

// One request with extra header lines ("Range: bytes=0-9\r\n"), read to the close.
inline RawReply request(int port, const std::string& method, const std::string& target,
                        const std::string& extra_headers = "") {
  Socket socket(port);
  if (!socket.ok()) return {};
  socket.send_all(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
                  "\r\n");
  return parse_reply(socket.read_to_close());
}

// An open event stream: the reply head, then one "data: ...\n\n" message after another.
class EventStream {
 public:
  explicit EventStream(int port, int receive_buffer = 0) : socket_(port, receive_buffer) {
    socket_.send_all("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }

  // The reply head once it has come.
  std::optional<RawReply> head(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      if (!socket_.read_some(buffer_, std::chrono::milliseconds(100))) return std::nullopt;
    }
    const size_t end = buffer_.find("\r\n\r\n") + 4;
    RawReply reply = parse_reply(buffer_.substr(0, end));
    buffer_.erase(0, end);
    return reply;
  }

  // The next message's text ("data: {...}" or ": keepalive"); nullopt at the close or deadline.
  std::optional<std::string> next(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const size_t end = buffer_.find("\n\n");
      if (end != std::string::npos) {
        std::string message = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return message;
      }
      if (closed_ || std::chrono::steady_clock::now() >= until) return std::nullopt;
      if (!socket_.read_some(buffer_, std::chrono::milliseconds(100))) closed_ = true;
    }
  }

  // Reads and drops what arrives within `timeout`; false once the stream closed.
  bool drain(std::chrono::milliseconds timeout) {
    buffer_.clear();
    if (!closed_ && !socket_.read_some(buffer_, timeout)) closed_ = true;
    buffer_.clear();
    return !closed_;
  }

  // Reads until the server closes the stream; true when it did within the deadline.
  bool wait_closed(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!closed_ && std::chrono::steady_clock::now() < until) {
      if (!socket_.read_some(buffer_, std::chrono::milliseconds(100))) closed_ = true;
    }
    return closed_;
  }

 private:
  Socket socket_;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace lirra::testing
