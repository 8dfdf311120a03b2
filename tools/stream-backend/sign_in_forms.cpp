#include "sign_in_forms.h"

#include <algorithm>

#include "base/random.h"
#include "base/sha256.h"

namespace lirra::backend {

std::string SignInForms::issue(const std::string& pair_id) {
  std::string token = random_hex(16);
  const auto now = Clock::now();
  const std::lock_guard lock(mutex_);
  forget_expired(now);
  if (!issued_.contains(pair_id) && issued_.size() >= capacity_) {
    issued_.erase(std::ranges::min_element(
        issued_, [](const auto& a, const auto& b) { return a.second.at < b.second.at; }));
  }
  issued_[pair_id] = {token, now};
  return token;
}

bool SignInForms::redeem(const std::string& pair_id, const std::string& token) {
  const std::lock_guard lock(mutex_);
  forget_expired(Clock::now());
  const auto it = issued_.find(pair_id);
  if (it == issued_.end() || token.empty() || !constant_time_equal(it->second.token, token)) {
    return false;
  }
  issued_.erase(it);
  return true;
}

void SignInForms::forget_expired(Clock::time_point now) {
  std::erase_if(issued_, [&](const auto& entry) { return now - entry.second.at > LIFETIME; });
}

}  // namespace lirra::backend
