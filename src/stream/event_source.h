#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/moderation.h"
#include "stream/viewer_event.h"

// Keeps one event stream of the backend open for a paired channel and hands each viewer event
// to a handler, reconnecting by itself with a capped back-off.
namespace lirra::stream {

class BackendEventSource {
 public:
  using Handler = std::function<void(const ViewerEvent&)>;
  using RepairHandler = std::function<void(const std::vector<std::string>& missing_scopes)>;
  using ModerationHandler = std::function<void(const ModerationAction&)>;
  // Waits `total` (in short steps), returning early once `stop` is set. Tests replace it so
  // back-off sequences run without waiting them out.
  using Wait = std::function<void(std::chrono::milliseconds total, const std::atomic<bool>& stop)>;

  static constexpr std::chrono::milliseconds FIRST_BACKOFF{1000};
  static constexpr std::chrono::milliseconds MAX_BACKOFF{5000};
  static constexpr std::chrono::milliseconds WAIT_STEP{250};
  static constexpr std::chrono::milliseconds RECEIVE_CHECK{1000};
  static constexpr std::chrono::milliseconds STOP_WAIT{5000};
  // The backend sends a "ping" frame every 20 s. A connection that brings nothing for this long
  // died on the way (Wi-Fi drop, NAT time-out) without closing: it is dropped and opened again
  // by the back-off. The source pings too when the line has been silent for half of it.
  static constexpr std::chrono::milliseconds SILENCE_LIMIT{45'000};

  // Empty base address: the default backend.
  explicit BackendEventSource(std::string base_url = {},
                              std::optional<std::string> app_session = std::nullopt,
                              std::optional<std::string> login = std::nullopt);
  ~BackendEventSource();  // stop()
  BackendEventSource(const BackendEventSource&) = delete;
  BackendEventSource& operator=(const BackendEventSource&) = delete;

  // All are called on the source's own thread.
  void set_handler(Handler handler);
  void set_repair_handler(RepairHandler handler);
  // Moderation frames ("delete", "clear_user", "ban").
  void set_moderation_handler(ModerationHandler handler);
  // Before start().
  void set_wait(Wait wait);
  void set_silence_limit(std::chrono::milliseconds limit);

  // "ws://…/app/stream" or "wss://…/app/stream".
  std::string ws_url() const;

  // Starts the background thread and returns at once. Without a token it takes the stored
  // Twitch session; throws lirra::Error "not paired -- run pair() first" when there is none.
  void start();

  // Detaches the handlers, then waits up to 5 s for the thread. Blocks: call it off the UI
  // thread. A stopped source is not started again.
  void stop();

  // "idle", "connected", "reconnecting: …", "error: …" or "stopped".
  std::string status() const;
  std::optional<std::string> login() const;
  std::string base_url() const;
  std::optional<std::string> app_session() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The back-off wait of a live source: `total` in 0.25 s steps, leaving early on `stop`.
void wait_in_steps(std::chrono::milliseconds total, const std::atomic<bool>& stop);

}  // namespace lirra::stream
