#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend_store.h"
#include "net/http_server.h"

// The open event streams, by channel; relays a frame to every stream of a channel.
namespace lirra::backend {

class StreamHub {
 public:
  explicit StreamHub(std::size_t max_per_token) : max_per_token_(max_per_token) {}

  // Streams open for one token.
  std::size_t count_for(const std::string& token_id) const;
  // False (and nothing added) when the token already holds its maximum.
  bool add(const AppSession& session, const std::shared_ptr<net::WebSocketPeer>& peer);
  void remove(const std::shared_ptr<net::WebSocketPeer>& peer);

  // Number of streams that took the frame.
  std::size_t relay(const Channel& channel, const std::string& frame);
  void broadcast(const std::string& frame);
  void close_channel(const Channel& channel);
  std::size_t size() const;

 private:
  struct Entry {
    Channel channel;
    std::string token_id;
    std::shared_ptr<net::WebSocketPeer> peer;
  };
  std::vector<std::shared_ptr<net::WebSocketPeer>> peers_of(const Channel* channel) const;

  const std::size_t max_per_token_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace lirra::backend
