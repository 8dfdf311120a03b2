#include "core/muted_viewers.h"

#include <algorithm>

namespace lirra {

MutedViewers::Added MutedViewers::add(const MutedViewer& viewer) {
  const std::lock_guard lock(mutex_);
  if (keys_.count({viewer.service, viewer.login})) return Added::Already;
  if (viewers_.size() >= LIMIT) return Added::Full;
  keys_.insert({viewer.service, viewer.login});
  viewers_.push_back(viewer);
  return Added::Added;
}

bool MutedViewers::remove(const std::string& service, const std::string& login) {
  const std::lock_guard lock(mutex_);
  if (!keys_.erase({service, login})) return false;
  std::erase_if(viewers_,
                [&](const MutedViewer& v) { return v.service == service && v.login == login; });
  return true;
}

bool MutedViewers::contains(const std::string& service, const std::string& login) const {
  const std::lock_guard lock(mutex_);
  return keys_.count({service, login}) > 0;
}

std::vector<MutedViewer> MutedViewers::list() const {
  const std::lock_guard lock(mutex_);
  return viewers_;
}

}  // namespace lirra
