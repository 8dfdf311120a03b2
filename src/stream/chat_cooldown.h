#pragma once

#include <functional>
#include <mutex>

namespace lirra::stream {

// The stream-wide gate of the chat command: one allowed use opens a window of `seconds`; the
// first refusal inside it asks for a chat notice. Thread-safe.
class ChatCooldown {
 public:
  // Monotonic seconds.
  using Clock = std::function<double()>;

  struct Result {
    bool allowed = false;
    bool announce = false;
    double remaining = 0.0;
  };

  explicit ChatCooldown(double seconds, Clock clock = {});

  Result try_use();

  // Takes effect from the next allowed use; an open window keeps its end.
  void set_seconds(double seconds);
  double seconds() const;

 private:
  mutable std::mutex mutex_;
  double seconds_;
  Clock clock_;
  double next_allowed_;
  bool announced_ = false;
};

}  // namespace lirra::stream
