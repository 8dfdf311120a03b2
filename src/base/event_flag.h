#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lirra {

// A settable flag that threads can wait on (like Python's threading.Event).
class EventFlag {
 public:
  void set() {
    {
      const std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    set_ = false;
  }

  bool is_set() const {
    const std::lock_guard lock(mutex_);
    return set_;
  }

  // Returns true when the flag is (or becomes) set within `timeout`.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace lirra
