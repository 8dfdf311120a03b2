#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend_store.h"

// One live session per channel (an EventSub socket, a live-chat poller) while the channel has an
// open app stream: the first stream starts it, the last one ends it. An ended session is kept
// until its thread is done, so stopping never blocks a route. `Session` has start(),
// finished() and whatever `stop` functions the owner passes.
namespace lirra::backend {

template <typename Session>
class ChannelSessions {
 public:
  using Stop = std::function<void(Session&)>;

  explicit ChannelSessions(Stop stop_at_exit) : stop_at_exit_(std::move(stop_at_exit)) {}
  ~ChannelSessions() {
    const std::lock_guard lock(mutex_);
    for (auto& [key, live] : live_) {
      if (live.session) stop_at_exit_(*live.session);
    }
    for (auto& session : ending_) stop_at_exit_(*session);
    live_.clear();  // joins
    ending_.clear();
  }
  ChannelSessions(const ChannelSessions&) = delete;
  ChannelSessions& operator=(const ChannelSessions&) = delete;

  // A stream of the channel opened; `make` gives the session to run (or null) when none runs.
  void opened(const Channel& channel, const std::function<std::unique_ptr<Session>()>& make) {
    const std::lock_guard lock(mutex_);
    reap();
    Live& live = live_[key_of(channel)];
    ++live.streams;
    if (live.session && !live.session->finished()) return;
    if (live.session) ending_.push_back(std::move(live.session));
    live.session = make();
    if (live.session) live.session->start();
  }

  // A stream of the channel closed; the last one stops the session with `stop`.
  void closed(const Channel& channel, const Stop& stop) {
    const std::lock_guard lock(mutex_);
    const auto it = live_.find(key_of(channel));
    if (it == live_.end()) return;
    if (it->second.streams > 0) --it->second.streams;
    if (it->second.streams > 0) return;
    if (it->second.session) {
      stop(*it->second.session);
      ending_.push_back(std::move(it->second.session));
    }
    live_.erase(it);
    reap();
  }

  // Stops the channel's session now, whatever streams remain open.
  void end(const Channel& channel, const Stop& stop) {
    const std::lock_guard lock(mutex_);
    const auto it = live_.find(key_of(channel));
    if (it == live_.end() || !it->second.session) return;
    stop(*it->second.session);
    ending_.push_back(std::move(it->second.session));
  }

  // Runs `fn` on the channel's running session, under the sessions' lock; false when none runs.
  bool with(const Channel& channel, const std::function<void(Session&)>& fn) {
    const std::lock_guard lock(mutex_);
    const auto it = live_.find(key_of(channel));
    if (it == live_.end() || !it->second.session || it->second.session->finished()) return false;
    fn(*it->second.session);
    return true;
  }

  std::size_t running() {
    const std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, live] : live_) n += live.session && !live.session->finished() ? 1 : 0;
    return n;
  }

 private:
  struct Live {
    std::size_t streams = 0;
    std::unique_ptr<Session> session;
  };

  static std::string key_of(const Channel& channel) {
    return channel.service + "/" + channel.login;
  }
  void reap() {
    std::erase_if(ending_, [](const auto& session) { return session->finished(); });
  }

  const Stop stop_at_exit_;
  std::mutex mutex_;
  std::map<std::string, Live> live_;
  std::vector<std::unique_ptr<Session>> ending_;
};

}  // namespace lirra::backend
