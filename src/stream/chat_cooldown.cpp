#include "stream/chat_cooldown.h"

#include <chrono>
#include <limits>

namespace lirra::stream {

namespace {

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ChatCooldown::ChatCooldown(double seconds, Clock clock)
    : seconds_(seconds),
      clock_(clock ? std::move(clock) : Clock(monotonic_seconds)),
      next_allowed_(-std::numeric_limits<double>::infinity()) {}

ChatCooldown::Result ChatCooldown::try_use() {
  const std::lock_guard lock(mutex_);
  if (!(seconds_ > 0)) return {true, false, 0.0};
  const double now = clock_();
  if (now >= next_allowed_) {
    next_allowed_ = now + seconds_;
    announced_ = false;
    return {true, false, 0.0};
  }
  const double remaining = next_allowed_ - now;
  const bool announce = !announced_;
  announced_ = true;
  return {false, announce, remaining};
}

void ChatCooldown::set_seconds(double seconds) {
  const std::lock_guard lock(mutex_);
  seconds_ = seconds;
}

double ChatCooldown::seconds() const {
  const std::lock_guard lock(mutex_);
  return seconds_;
}

}  // namespace lirra::stream
