#include "youtube_quota.h"

#include <algorithm>

namespace lirra::backend {

namespace {

constexpr long long DAY_MINUTES = 24 * 60;

}  // namespace

int youtube_quota_cost(std::string_view method, std::string_view path) {
  if (path.starts_with("/liveChat/messages")) return method == "GET" ? 5 : 200;
  return 1;  // liveBroadcasts.list, channels.list
}

QuotaBudget::QuotaBudget(long long daily_units, Clock clock)
    : daily_units_(daily_units), clock_(std::move(clock)), start_(clock_()) {}

long long QuotaBudget::minute_now() const {
  return std::chrono::duration_cast<std::chrono::minutes>(clock_() - start_).count();
}

void QuotaBudget::forget_old(long long minute) {
  while (!minutes_.empty() && minutes_.front().first <= minute - DAY_MINUTES) {
    spent_ -= minutes_.front().second;
    minutes_.pop_front();
  }
}

void QuotaBudget::spend(int units) {
  const long long minute = minute_now();
  const std::lock_guard lock(mutex_);
  forget_old(minute);
  if (!minutes_.empty() && minutes_.back().first == minute) {
    minutes_.back().second += units;
  } else {
    minutes_.emplace_back(minute, units);
  }
  spent_ += units;
}

long long QuotaBudget::spent_last_day() {
  const long long minute = minute_now();
  const std::lock_guard lock(mutex_);
  forget_old(minute);
  return spent_;
}

long long QuotaBudget::remaining() {
  return daily_units_ - spent_last_day();
}

void QuotaBudget::chat_opened() {
  const std::lock_guard lock(mutex_);
  ++open_chats_;
}

void QuotaBudget::chat_closed() {
  const std::lock_guard lock(mutex_);
  open_chats_ = std::max(0, open_chats_ - 1);
}

std::chrono::milliseconds QuotaBudget::poll_floor() {
  using std::chrono::milliseconds;
  const long long left = remaining();
  int chats = 0;
  {
    const std::lock_guard lock(mutex_);
    chats = std::max(1, open_chats_);
  }
  if (left <= 0) return std::chrono::hours(24);
  const auto reserve_ms = std::chrono::duration_cast<milliseconds>(RESERVE).count();
  // Polls that fit in what is left: left / POLL_COST, shared by the chats over RESERVE.
  return milliseconds(reserve_ms * POLL_COST * chats / left);
}

}  // namespace lirra::backend
