#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/output_role.h"
#include "audio/wav.h"
#include "base/event_flag.h"
#include "pipeline/overlay_sink.h"
#include "pipeline/queue_model.h"
#include "pipeline/speech_item.h"

namespace lirra {

// Where clip audio plays: the speakers, the overlay page, or both.
enum class AudioOutput { App, Overlay, Both };
// "app", "overlay", "both" (anything else: App).
AudioOutput audio_output_from(const std::string& text);

struct AudioTargets {
  bool app = true;
  bool overlay = false;
  bool operator==(const AudioTargets&) const = default;
};

// The routing rule: only a live overlay can take audio away from the speakers.
AudioTargets resolve_targets(AudioOutput output, bool overlay_live);

// What the queue needs from the rest of the program. Empty members take the real thing
// (load_mono, the external player's playback::play / stop, a sink that does nothing); render and
// post_status are required.
struct SpeechQueueDeps {
  // Renders a "tts" item (its parts when it has them, else its text) with its reference.
  std::function<AudioClip(const SpeechItem&)> render;
  std::function<AudioClip(const std::filesystem::path&)> decode;
  // Starts a clip without waiting on the output of its role (lines: speech; sounds and media
  // alerts: alerts); false when nothing plays.
  std::function<bool(std::span<const float>, int, double, OutputRole)> play_async;
  std::function<void()> stop;
  // Posts a status-line text to the UI thread.
  std::function<void(const std::string&)> post_status;
  std::shared_ptr<OverlaySink> overlay;
};

// The one speech queue (20 items) and its worker thread "lirra-speech", which plays one item at
// a time and paces itself by each clip's length, so items follow each other instead of cutting
// each other off. Producers never wait: a full queue drops. The streamer sees and steers it
// through its model: remove, clear, pause, replay from the history.
class SpeechQueue {
 public:
  static constexpr size_t CAPACITY = 20;
  static constexpr double TAIL_SECONDS = 0.15;

  // Starts the worker.
  explicit SpeechQueue(SpeechQueueDeps deps);
  // Stops the worker after the item in hand (the application never does this; it hard-exits).
  // Items still queued are dropped without their callbacks.
  ~SpeechQueue();
  SpeechQueue(const SpeechQueue&) = delete;
  SpeechQueue& operator=(const SpeechQueue&) = delete;

  // ---- Fields written by the UI thread and read anywhere ----
  bool enabled() const { return enabled_.load(); }
  void set_enabled(bool on) { enabled_.store(on); }
  double volume() const { return volume_.load(); }
  void set_volume(double volume);  // clamped to 0..1
  AudioOutput audio_output() const { return audio_output_.load(); }
  void set_audio_output(AudioOutput output) { audio_output_.store(output); }
  bool overlay_on() const { return overlay_on_.load(); }
  void set_overlay_on(bool on) { overlay_on_.store(on); }
  std::shared_ptr<OverlaySink> overlay() const;
  void set_overlay(std::shared_ptr<OverlaySink> overlay);

  // ---- Producers (any thread) ----
  // Held while one event's items enter the queue together. Re-entrant.
  std::recursive_mutex& speech_lock() { return speech_lock_; }
  size_t size() const { return model_.size(); }
  static bool has_room(size_t qsize, size_t maxsize, size_t decorations) {
    return maxsize > qsize && maxsize - qsize > decorations;
  }
  // _enqueue_speech: false when muted (silently) or full ("Twitch: speech queue full, skipped
  // one."). A refused item's on_done is never called.
  bool enqueue(SpeechItem item) { return add(std::move(item)) != 0; }
  // The same, giving the item's id (0 when refused); Front puts it before every pending item.
  ItemId add(SpeechItem item, QueuePosition position = QueuePosition::Back);
  // The decorations (media alert, sound) go in only when they and the line after them all fit;
  // then the line. Returns whether the line went in.
  bool enqueue_with_decorations(std::vector<SpeechItem> decorations, SpeechItem line);
  // An item dropped before it reached the queue (a blocked line, a muted viewer's): into the
  // history with its reason.
  ItemId note_drop(SpeechItem item, ItemEnd why);

  // ---- The streamer's operations (any thread) ----
  enum class Removal { Removed, Stopped, Unknown };
  // A pending item is dropped (its on_done gets false: a reward is refunded); the item in hand
  // is stopped (Stopped); an id that is neither is Unknown.
  Removal remove(ItemId id);
  // Drops every pending item; the one in hand finishes. How many were dropped.
  size_t clear();
  struct Dropped {
    size_t pending = 0;       // pending items dropped
    bool stopped = false;     // the item in hand was stopped (or will not play)
    std::string viewer_name;  // the display name of a matched item, "" when none matched
  };
  // Drops every pending item that matches and stops the item in hand when it matches.
  Dropped drop_where(const QueueModel::Match& which, ItemEnd why);
  // The worker holds before the next item; producers still queue.
  void set_paused(bool paused) { model_.set_paused(paused); }
  bool paused() const { return model_.paused(); }
  // Queues a copy of a history item again; its id, or 0 when it cannot be replayed.
  ItemId replay(ItemId history_id);
  QueueSnapshot snapshot() const { return model_.snapshot(); }
  void add_listener(std::shared_ptr<QueueListener> listener) {
    model_.add_listener(std::move(listener));
  }
  void remove_listener(const std::shared_ptr<QueueListener>& listener) {
    model_.remove_listener(listener);
  }

  // ---- Skip and pacing ----
  // Cuts whatever plays now; posts "Skipped." unless quiet.
  void skip_current(bool quiet);
  // (play in app, play in overlay) for the current settings.
  AudioTargets audio_targets() const;
  // Waits out a clip plus the 0.15 s tail, or until Skip. Always true.
  bool wait_for_clip(double duration);

 private:
  // What became of an item in the worker's hands: on_done's outcome and the history's end.
  struct Played {
    bool outcome = false;
    ItemEnd end = ItemEnd::Failed;
  };
  void run();
  Played play_item(const SpeechItem& item);
  Played play_media_item(const SpeechItem& item);
  // Waits out a clip; true when Skip (or a cancel) cut it.
  bool clip_cut(double duration);
  Played waited(double duration);
  bool overlay_live() const;
  void finish(SpeechItem& item, Played played);
  size_t drop_pending(const QueueModel::Match& which, ItemEnd why);
  bool cancel_current(const QueueModel::Match& which, ItemEnd why);

  SpeechQueueDeps deps_;
  QueueModel model_{CAPACITY};
  std::recursive_mutex speech_lock_;
  EventFlag skip_;
  std::atomic<bool> enabled_{true};
  std::atomic<double> volume_{1.0};
  std::atomic<AudioOutput> audio_output_{AudioOutput::App};
  std::atomic<bool> overlay_on_{false};
  mutable std::mutex overlay_mutex_;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

}  // namespace lirra
