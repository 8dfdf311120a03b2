#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/speech_item.h"

// The speech queue as a streamer sees and steers it: the pending items in order, the one in the
// worker's hands, the last 50 that played or were dropped, and a pause. Every change is told to
// the listeners with the item's id.
namespace lirra {

// How an item left the queue, or why it never entered it.
enum class ItemEnd {
  Played,       // played to its end
  Skipped,      // cut by Skip
  Failed,       // could not be rendered, decoded or played
  Removed,      // removed by the streamer
  Cleared,      // dropped by Clear
  Moderation,   // a moderator deleted the message or removed the viewer
  MutedViewer,  // from a viewer muted for this session
  BlockedWord,  // the blocklist matched the line
  QueueFull,    // the queue had no room
  TtsOff,       // reading aloud was switched off
};

// "played", "skipped", "failed", "removed", "cleared", "moderation", "muted_viewer",
// "blocked_word", "queue_full", "tts_off".
const char* end_name(ItemEnd end);
// As the history shows it: "spoken", "skipped", "failed", "removed", "cleared", "moderation",
// "muted viewer", "blocked word", "queue full", "TTS off".
const char* end_label(ItemEnd end);

// One item as the panel (and later the automation API) sees it.
struct QueueEntry {
  ItemId id = 0;
  ItemKind kind = ItemKind::Tts;
  ItemOrigin origin;
  // A line's text; a sound's or media alert's name. In the history, "" for what the blocklist,
  // a moderator or a mute took off the air.
  std::string text;
  std::optional<std::string> ev_kind;
  double duration = 0.0;                     // seconds, once known
  std::chrono::system_clock::time_point at;  // queued; in the history: when it ended
  std::optional<ItemEnd> end;                // in the history only
  bool replayable = false;                   // in the history only: Replay can queue it again
};

struct NowPlaying {
  QueueEntry entry;
  bool started = false;  // false while it is rendered
  double elapsed = 0.0;  // seconds since its audio started
};

struct QueueSnapshot {
  std::optional<NowPlaying> now;
  std::vector<QueueEntry> pending;  // in the order they will play
  std::vector<QueueEntry> history;  // newest first
  bool paused = false;
  size_t capacity = 0;
};

// Told of every change, on the thread that made it, while the queue's lock is held: copy what
// you need and hand it on; never call back into the queue.
class QueueListener {
 public:
  virtual ~QueueListener() = default;
  virtual void item_queued(const QueueEntry& /*entry*/) {}
  // The item's audio starts (after it was rendered).
  virtual void item_started(const QueueEntry& /*entry*/) {}
  // The item left the worker after it started: played, skipped, failed, or stopped (removed,
  // moderation).
  virtual void item_finished(const QueueEntry& /*entry*/, ItemEnd /*end*/) {}
  // The item never played.
  virtual void item_dropped(const QueueEntry& /*entry*/, ItemEnd /*why*/) {}
  virtual void paused_changed(bool /*paused*/) {}
};

enum class QueuePosition { Back, Front };

// Thread-safe. Producers push, the worker takes with next() and reports start() and finish(),
// the streamer's operations drop pending items and cancel the one in hand.
class QueueModel {
 public:
  static constexpr size_t HISTORY = 50;
  // Picks items by their id and origin.
  using Match = std::function<bool(ItemId, const ItemOrigin&)>;

  explicit QueueModel(size_t capacity) : capacity_(capacity) {}

  void add_listener(std::shared_ptr<QueueListener> listener);
  void remove_listener(const std::shared_ptr<QueueListener>& listener);

  size_t size() const;
  size_t capacity() const { return capacity_; }

  // Gives the item its id and queues it; 0 when the queue is full (the drop goes to the
  // history; the item's on_done is not called).
  ItemId push(SpeechItem item, QueuePosition position = QueuePosition::Back);
  // An item that never reached the queue: it gets an id and goes to the history.
  ItemId record_drop(SpeechItem item, ItemEnd why);

  // ---- The worker ----
  // Waits for the next item while the queue is empty or paused; nullptr once shut down.
  std::unique_ptr<SpeechItem> next();
  // The audio of the item in hand starts now. Returns why it must not play when it was
  // cancelled while it was rendered.
  std::optional<ItemEnd> start(double duration);
  // Why the item in hand was cancelled, if it was.
  std::optional<ItemEnd> cancelled() const;
  // The item in hand is done: into the history, told to the listeners.
  void finish(const SpeechItem& item, ItemEnd end);
  void shutdown();

  // ---- The streamer's operations ----
  // Takes every pending item that matches out of the queue (oldest first) and records why.
  // The caller calls their on_done(false).
  std::vector<std::unique_ptr<SpeechItem>> drop(const Match& which, ItemEnd why);
  // Marks the item in hand cancelled when it matches and, once its audio has started, calls
  // `stop` while the queue is locked (so that it cannot reach the item after it). True when it
  // matched.
  bool cancel_current(const Match& which, ItemEnd why, const std::function<void()>& stop);
  void set_paused(bool paused);
  bool paused() const;
  // A copy of a history item to queue again (without its on_done); nullopt when unknown or not
  // replayable.
  std::optional<SpeechItem> replay_copy(ItemId id) const;

  QueueSnapshot snapshot() const;

 private:
  struct Current {
    QueueEntry entry;
    std::optional<std::chrono::steady_clock::time_point> started;
    std::optional<ItemEnd> cancelled;
  };
  struct Pending {
    std::unique_ptr<SpeechItem> item;
    QueueEntry entry;
  };
  struct Past {
    QueueEntry entry;
    std::shared_ptr<const SpeechItem> item;  // kept for Replay
  };

  void remember(QueueEntry entry, ItemEnd why, const SpeechItem* item);
  void history_add(QueueEntry& entry, const SpeechItem* item);
  template <typename Fn>
  void tell(Fn&& fn);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Pending> pending_;
  std::optional<Current> current_;
  std::deque<Past> history_;  // newest first
  std::vector<std::shared_ptr<QueueListener>> listeners_;
  ItemId last_id_ = 0;
  bool paused_ = false;
  bool shutdown_ = false;
};

// The entry of an item as it stands.
QueueEntry entry_of(const SpeechItem& item);

}  // namespace lirra
