#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "backend_store.h"
#include "base/event_flag.h"
#include "eventsub_frames.h"
#include "twitch_accounts.h"

namespace lirra::net {
class WebSocketClient;
}

// One channel's EventSub WebSocket session, on a thread of its own: connects, subscribes within
// the welcome's time, relays each notification once as a stream frame, and follows the
// documented connection rules (keepalive silence means a dead connection: connect and subscribe
// again; session_reconnect means moving to the new address without losing or doubling anything;
// an authorization revocation ends the session and asks for a new sign-in).
namespace lirra::backend {

struct EventSubOptions {
  std::chrono::milliseconds welcome_timeout{10'000};
  // Silence past the welcome's keepalive_timeout_seconds plus this means a dead connection.
  std::chrono::milliseconds keepalive_grace{2'000};
  std::chrono::milliseconds first_backoff{1'000};
  std::chrono::milliseconds max_backoff{30'000};
  // How long the old connection is read for after the new one's welcome.
  std::chrono::milliseconds reconnect_drain{10'000};
  // Larger frames end the connection (Twitch's own are a few kilobytes).
  std::size_t max_frame_bytes = 2u << 20;
  // Message ids remembered to drop a second delivery.
  std::size_t remembered_ids = 4096;
};

struct EventSubHooks {
  std::function<void(const std::string& frame)> relay;
  ManagedRewardLookup managed;
  std::function<void()> sign_in_needed;
};

class EventSubSession {
 public:
  EventSubSession(Channel channel, TwitchAccounts& accounts, const TwitchApi& api,
                  EventSubHooks hooks, EventSubOptions options = {});
  ~EventSubSession();  // stop(false) and join
  EventSubSession(const EventSubSession&) = delete;
  EventSubSession& operator=(const EventSubSession&) = delete;

  void start();
  // Ends the session; with `delete_subscriptions` the thread deletes them at Twitch first.
  // Returns at once.
  void stop(bool delete_subscriptions);
  bool finished() const { return finished_; }

 private:
  struct Connection;
  void run();
  std::unique_ptr<Connection> connect(const std::string& url);
  void subscribe(const Connection& connection);
  void read(std::unique_ptr<Connection>& connection);
  void handle(const std::string& text, std::unique_ptr<Connection>& connection, bool draining);
  void notification(const Json& message);
  void move_to(const std::string& reconnect_url, std::unique_ptr<Connection>& connection);
  bool first_delivery(const std::string& message_id);
  void delete_subscriptions();
  void log(const std::string& text) const;

  const Channel channel_;
  TwitchAccounts& accounts_;
  const TwitchApi& api_;
  const EventSubHooks hooks_;
  const EventSubOptions options_;

  EventFlag stopping_;
  std::atomic<bool> delete_on_stop_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;

  // Session thread only.
  std::vector<std::string> subscription_ids_;
  std::deque<std::string> recent_ids_;
  std::unordered_set<std::string> recent_set_;
};

}  // namespace lirra::backend
