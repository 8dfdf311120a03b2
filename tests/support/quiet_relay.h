#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP relay on 127.0.0.1 in front of a server, standing in for the network path between the
// window and the backend. go_quiet() makes every connection open at that moment stop carrying
// bytes either way while staying open, as a path does after a Wi-Fi drop or a NAT time-out: no
// FIN, no reset, just silence. Connections made later are relayed normally.
namespace lirra::testing {

class QuietRelay {
 public:
  explicit QuietRelay(unsigned short target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { loop(); });
  }

  ~QuietRelay() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    for (const Pair& pair : pairs_) close_pair(pair);
    for (const int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  QuietRelay(const QuietRelay&) = delete;
  QuietRelay& operator=(const QuietRelay&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Connections accepted so far.
  int connections() const {
    const std::lock_guard lock(mutex_);
    return accepted_;
  }

  // Returns once no connection open now carries another byte.
  void go_quiet() {
    std::unique_lock lock(mutex_);
    const int round = ++quiet_requests_;
    wake();
    done_.wait(lock, [&] { return quiet_done_ >= round; });
  }

 private:
  struct Pair {
    int client;
    int server;
    bool quiet;
  };

  static sockaddr_in loopback(unsigned short port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  static void close_pair(const Pair& pair) {
    ::close(pair.client);
    ::close(pair.server);
  }

  void wake() const {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
  }

  void accept_one() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = loopback(target_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(server);
      ::close(client);
      return;
    }
    pairs_.push_back({client, server, false});
    const std::lock_guard lock(mutex_);
    ++accepted_;
  }

  // Copies what one side has to the other; false when either side is done.
  static bool pass(int from, int to) {
    char buffer[64 * 1024];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) return false;
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t n = ::write(to, buffer + sent, static_cast<size_t>(got - sent));
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

  void loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (quiet_done_ < quiet_requests_) {
          for (Pair& pair : pairs_) pair.quiet = true;
          quiet_done_ = quiet_requests_;
          done_.notify_all();
        }
      }
      // Quiet pairs are never polled: their bytes stay where they are.
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      std::vector<size_t> owners;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].quiet) continue;
        fds.push_back({pairs_[i].client, POLLIN, 0});
        fds.push_back({pairs_[i].server, POLLIN, 0});
        owners.push_back(i);
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        continue;  // quiet or stop first, before another byte moves
      }
      std::vector<size_t> ended;
      for (size_t k = 0; k < owners.size(); ++k) {
        const Pair& pair = pairs_[owners[k]];
        const pollfd& up = fds[2 + 2 * k];
        const pollfd& down = fds[3 + 2 * k];
        bool alive = true;
        if (up.revents != 0) alive = pass(pair.client, pair.server);
        if (alive && down.revents != 0) alive = pass(pair.server, pair.client);
        if (!alive) ended.push_back(owners[k]);
      }
      for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
        close_pair(pairs_[*it]);
        pairs_.erase(pairs_.begin() + static_cast<long>(*it));
      }
      if (fds[1].revents != 0) accept_one();
    }
  }

  const unsigned short target_port_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  unsigned short port_ = 0;
  std::vector<Pair> pairs_;  // the relay thread's own
  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool stopping_ = false;
  int accepted_ = 0;
  int quiet_requests_ = 0;
  int quiet_done_ = 0;
  std::thread thread_;
};

}  // namespace lirra::testing
