#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Viewers muted for this session (by a moderator's ban or clear, or by the streamer): their
// lines are not read until they are unmuted or the application ends. Never stored.
namespace lirra {

struct MutedViewer {
  std::string service;  // "twitch" or "youtube"
  std::string login;    // the viewer's key (login; YouTube: channel id)
  std::string name;     // display name, as last seen

  bool operator==(const MutedViewer&) const = default;
};

// Thread-safe: the event sources read it, moderation and the UI write it.
class MutedViewers {
 public:
  // A cap on what moderation frames from outside can make this hold.
  static constexpr size_t LIMIT = 1000;
  enum class Added { Added, Already, Full };

  Added add(const MutedViewer& viewer);
  // False when the viewer was not muted.
  bool remove(const std::string& service, const std::string& login);
  bool contains(const std::string& service, const std::string& login) const;
  // In the order they were muted.
  std::vector<MutedViewer> list() const;

 private:
  mutable std::mutex mutex_;
  std::vector<MutedViewer> viewers_;
  std::set<std::pair<std::string, std::string>> keys_;
};

}  // namespace lirra
