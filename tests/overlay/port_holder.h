#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace lirra::testing {

// Holds a run of consecutive listening ports on 127.0.0.1 so a server under test finds them
// taken. The run starts at a random port and is tried again elsewhere when any of it is busy.
class PortHolder {
 public:
  explicit PortHolder(int count) {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> base(20000, 60000);
    for (int attempt = 0; attempt < 200 && fds_.empty(); ++attempt) {
      first_ = base(rng);
      for (int port = first_; port < first_ + count; ++port) {
        const int fd = listen_on(port);
        if (fd < 0) {
          release();
          break;
        }
        fds_.push_back(fd);
      }
    }
  }
  ~PortHolder() { release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  int first() const { return first_; }
  bool ok() const { return !fds_.empty(); }

  // Listens on 127.0.0.1:port without address reuse; -1 when taken.
  static int listen_on(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

 private:
  void release() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

  int first_ = 0;
  std::vector<int> fds_;
};

}  // namespace lirra::testing
