#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "net/http_client.h"
#include "net/lan_form.h"
#include "net/multipart.h"
#include "raw_http.h"
#include "store/paths.h"
#include "test_env.h"

// What the LAN tests share: requests to a host on 127.0.0.1, the host's log, the process's
// memory, and clients that send what our own client never would.
namespace lirra::testing {

inline net::HttpResponse synth_request(unsigned short port, const std::string& body,
                                       const std::string& content_type,
                                       const std::string& authorization = "") {
  net::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/synthesize";
  request.body = body;
  request.headers.set("Content-Type", content_type);
  if (!authorization.empty()) request.headers.set("Authorization", authorization);
  request.read_timeout = std::chrono::seconds(120);
  return net::http_send(request);
}

inline net::HttpResponse synth_text(unsigned short port, const std::string& text,
                                    const std::optional<std::string>& reference = std::nullopt,
                                    std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<net::FormPartView> parts{{.name = "text", .data = text}};
  for (auto& [name, value] : extra) parts.push_back({.name = name, .data = std::move(value)});
  if (reference) {
    parts.push_back({.name = "reference",
                     .filename = "ref.wav",
                     .content_type = "audio/wav",
                     .data = *reference});
  }
  return synth_request(port, net::build_multipart("bnd", parts),
                       "multipart/form-data; boundary=bnd");
}

inline std::string host_log() {
  return read_file(log_file()).value_or("");
}

inline unsigned short free_tcp_port() {
  return free_port(SOCK_STREAM);
}
inline unsigned short free_udp_port() {
  return free_port(SOCK_DGRAM);
}

}  // namespace lirra::testing

namespace lirra::testing {

// The largest difference between two clips of equal length (a WAV round trip moves a sample by
// at most one step of 16-bit PCM); infinity when the lengths differ.
inline double max_sample_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(double(a[i]) - b[i]));
  return worst;
}

// This process's resident memory in bytes.
inline std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The highest resident memory seen while it lives, sampled every 5 ms.
class PeakMemory {
 public:
  PeakMemory() : peak_(resident_bytes()), thread_([this] { sample(); }) {}
  ~PeakMemory() {
    done_ = true;
    thread_.join();
  }
  std::uint64_t peak() const { return peak_; }

 private:
  void sample() {
    while (!done_) {
      peak_ = std::max<std::uint64_t>(peak_, resident_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::atomic<std::uint64_t> peak_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A TCP connection to 127.0.0.1:port from `source` (another loopback address stands for another
// machine); -1 when it fails.
inline int connect_from(const std::string& source, unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends on `fd` until it closes (or 30 s pass without a byte).
inline std::string read_to_close(int fd) {
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  return reply;
}

// A request sent from `source`, and the reply read to the host's close.
inline std::string exchange_from(const std::string& source, unsigned short port,
                                 const std::string& request) {
  const int fd = connect_from(source, port);
  if (fd < 0) return {};
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = read_to_close(fd);
  ::close(fd);
  return reply;
}

// A synthesis upload of `body_bytes` sent the way curl sends one: the body goes out while the
// reply is watched for, and an early reply ends the sending.
struct Upload {
  std::string reply;
  std::uint64_t sent = 0;  // body bytes that went out
};

inline Upload upload(unsigned short port, const std::string& authorization,
                     std::uint64_t body_bytes) {
  Upload result;
  const int fd = connect_from("127.0.0.1", port);
  if (fd < 0) return result;
  const std::string head =
      "POST /v1/synthesize HTTP/1.1\r\nHost: x\r\nAuthorization: " + authorization +
      "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
      std::to_string(body_bytes) + "\r\n\r\n";
  (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::vector<char> chunk(1u << 20, 'z');
  while (result.sent < body_bytes) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 30'000) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;
    const size_t n =
        static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), body_bytes - result.sent));
    const ssize_t written = ::send(fd, chunk.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (written > 0) result.sent += static_cast<std::uint64_t>(written);
  }
  result.reply = read_to_close(fd);
  ::close(fd);
  return result;
}

}  // namespace lirra::testing
