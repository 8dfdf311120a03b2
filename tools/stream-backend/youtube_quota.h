#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

// The YouTube Data API's daily quota, shared by every channel of the service (it belongs to the
// Google project, not to a channel). The service counts the units it spent over the last 24
// hours (a rolling day is never more generous than Google's midnight reset) and paces chat
// polling so that what is left lasts a while for every open chat.
namespace lirra::backend {

// The units a call costs, from Google's quota table (a chat post counted high, to be safe).
int youtube_quota_cost(std::string_view method, std::string_view path);

class QuotaBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Polling slows down so that the units left last at least this long at the current pace.
  static constexpr std::chrono::hours RESERVE{2};
  static constexpr int POLL_COST = 5;

  explicit QuotaBudget(long long daily_units, Clock clock = std::chrono::steady_clock::now);

  void spend(int units);
  long long spent_last_day();
  long long remaining();

  // Open chats, for pacing.
  void chat_opened();
  void chat_closed();

  // The least time between two polls of one chat.
  std::chrono::milliseconds poll_floor();

 private:
  long long minute_now() const;
  void forget_old(long long minute);

  const long long daily_units_;
  const Clock clock_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::deque<std::pair<long long, long long>> minutes_;  // (minute, units), oldest first
  long long spent_ = 0;
  int open_chats_ = 0;
};

}  // namespace lirra::backend
