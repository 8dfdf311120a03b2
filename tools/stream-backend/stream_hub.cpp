#include "stream_hub.h"

#include <algorithm>

namespace lirra::backend {

namespace {

bool same(const Channel& a, const Channel& b) {
  return a.service == b.service && a.login == b.login;
}

}  // namespace

std::size_t StreamHub::count_for(const std::string& token_id) const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      entries_, [&](const Entry& e) { return e.token_id == token_id && !e.peer->closed(); }));
}

bool StreamHub::add(const AppSession& session, const std::shared_ptr<net::WebSocketPeer>& peer) {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [](const Entry& e) { return e.peer->closed(); });
  const auto held = std::ranges::count_if(
      entries_, [&](const Entry& e) { return e.token_id == session.token_id; });
  if (static_cast<std::size_t>(held) >= max_per_token_) return false;
  entries_.push_back({session.channel, session.token_id, peer});
  return true;
}

void StreamHub::remove(const std::shared_ptr<net::WebSocketPeer>& peer) {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.peer == peer; });
}

std::vector<std::shared_ptr<net::WebSocketPeer>> StreamHub::peers_of(const Channel* channel) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<net::WebSocketPeer>> out;
  for (const auto& e : entries_) {
    if (!channel || same(e.channel, *channel)) out.push_back(e.peer);
  }
  return out;
}

std::size_t StreamHub::relay(const Channel& channel, const std::string& frame) {
  std::size_t delivered = 0;
  for (const auto& peer : peers_of(&channel)) delivered += peer->send(frame) ? 1 : 0;
  return delivered;
}

void StreamHub::broadcast(const std::string& frame) {
  for (const auto& peer : peers_of(nullptr)) peer->send(frame);
}

void StreamHub::close_channel(const Channel& channel) {
  for (const auto& peer : peers_of(&channel)) peer->close();
}

std::size_t StreamHub::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace lirra::backend
