#include "pipeline/queue_model.h"

#include <algorithm>

namespace lirra {

namespace {

std::chrono::system_clock::time_point wall_now() {
  return std::chrono::system_clock::now();
}

}  // namespace

const char* end_name(ItemEnd end) {
  switch (end) {
    case ItemEnd::Played:
      return "played";
    case ItemEnd::Skipped:
      return "skipped";
    case ItemEnd::Failed:
      return "failed";
    case ItemEnd::Removed:
      return "removed";
    case ItemEnd::Cleared:
      return "cleared";
    case ItemEnd::Moderation:
      return "moderation";
    case ItemEnd::MutedViewer:
      return "muted_viewer";
    case ItemEnd::BlockedWord:
      return "blocked_word";
    case ItemEnd::QueueFull:
      return "queue_full";
    case ItemEnd::TtsOff:
      return "tts_off";
  }
  return "failed";
}

const char* end_label(ItemEnd end) {
  switch (end) {
    case ItemEnd::Played:
      return "spoken";
    case ItemEnd::MutedViewer:
      return "muted viewer";
    case ItemEnd::BlockedWord:
      return "blocked word";
    case ItemEnd::QueueFull:
      return "queue full";
    case ItemEnd::TtsOff:
      return "TTS off";
    default:
      return end_name(end);
  }
}

QueueEntry entry_of(const SpeechItem& item) {
  QueueEntry entry;
  entry.id = item.id;
  entry.kind = item.kind;
  entry.origin = item.origin;
  entry.ev_kind = item.ev_kind;
  switch (item.kind) {
    case ItemKind::Tts:
      entry.text = item.text;
      break;
    case ItemKind::Sound:
      entry.text = item.name;
      break;
    case ItemKind::Media:
      entry.text = item.media ? item.media->name : "";
      break;
  }
  return entry;
}

void QueueModel::add_listener(std::shared_ptr<QueueListener> listener) {
  if (!listener) return;
  const std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void QueueModel::remove_listener(const std::shared_ptr<QueueListener>& listener) {
  const std::lock_guard lock(mutex_);
  std::erase(listeners_, listener);
}

template <typename Fn>
void QueueModel::tell(Fn&& fn) {
  for (const auto& listener : listeners_) {
    try {
      fn(*listener);
    } catch (...) {
      // A listener's failure never stops the queue.
    }
  }
}

size_t QueueModel::size() const {
  const std::lock_guard lock(mutex_);
  return pending_.size();
}

ItemId QueueModel::push(SpeechItem item, QueuePosition position) {
  ItemId id = 0;
  {
    const std::lock_guard lock(mutex_);
    item.id = ++last_id_;
    QueueEntry entry = entry_of(item);
    entry.at = wall_now();
    if (pending_.size() >= capacity_) {
      remember(entry, ItemEnd::QueueFull, &item);
      return 0;
    }
    id = item.id;
    Pending pending{std::make_unique<SpeechItem>(std::move(item)), entry};
    if (position == QueuePosition::Front) {
      pending_.push_front(std::move(pending));
    } else {
      pending_.push_back(std::move(pending));
    }
    tell([&](QueueListener& l) { l.item_queued(entry); });
  }
  ready_.notify_all();
  return id;
}

ItemId QueueModel::record_drop(SpeechItem item, ItemEnd why) {
  const std::lock_guard lock(mutex_);
  item.id = ++last_id_;
  QueueEntry entry = entry_of(item);
  entry.at = wall_now();
  remember(entry, why, &item);
  return item.id;
}

std::unique_ptr<SpeechItem> QueueModel::next() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return shutdown_ || (!paused_ && !pending_.empty()); });
  if (shutdown_) return nullptr;
  Pending taken = std::move(pending_.front());
  pending_.pop_front();
  current_ = Current{std::move(taken.entry), std::nullopt, std::nullopt};
  return std::move(taken.item);
}

std::optional<ItemEnd> QueueModel::start(double duration) {
  const std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  if (current_->cancelled) return current_->cancelled;
  current_->entry.duration = std::max(0.0, duration);
  current_->started = std::chrono::steady_clock::now();
  tell([&](QueueListener& l) { l.item_started(current_->entry); });
  return std::nullopt;
}

std::optional<ItemEnd> QueueModel::cancelled() const {
  const std::lock_guard lock(mutex_);
  return current_ ? current_->cancelled : std::nullopt;
}

void QueueModel::finish(const SpeechItem& item, ItemEnd end) {
  const std::lock_guard lock(mutex_);
  if (!current_) return;
  const bool started = current_->started.has_value();
  QueueEntry entry = std::move(current_->entry);
  current_.reset();
  // An item whose audio never started was dropped, not finished.
  if (!started) {
    remember(std::move(entry), end, &item);
    return;
  }
  entry.end = end;
  entry.at = wall_now();
  history_add(entry, &item);
  tell([&](QueueListener& l) { l.item_finished(entry, end); });
}

void QueueModel::shutdown() {
  {
    const std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  ready_.notify_all();
}

std::vector<std::unique_ptr<SpeechItem>> QueueModel::drop(const Match& which, ItemEnd why) {
  std::vector<std::unique_ptr<SpeechItem>> dropped;
  const std::lock_guard lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!which(it->entry.id, it->entry.origin)) {
      ++it;
      continue;
    }
    remember(it->entry, why, it->item.get());
    dropped.push_back(std::move(it->item));
    it = pending_.erase(it);
  }
  return dropped;
}

bool QueueModel::cancel_current(const Match& which, ItemEnd why,
                                const std::function<void()>& stop) {
  const std::lock_guard lock(mutex_);
  if (!current_ || !which(current_->entry.id, current_->entry.origin)) return false;
  if (!current_->cancelled) current_->cancelled = why;
  // While it renders nothing of it plays yet: start() refuses it then.
  if (current_->started && stop) stop();
  return true;
}

void QueueModel::set_paused(bool paused) {
  {
    const std::lock_guard lock(mutex_);
    if (paused_ == paused) return;
    paused_ = paused;
    tell([&](QueueListener& l) { l.paused_changed(paused); });
  }
  ready_.notify_all();
}

bool QueueModel::paused() const {
  const std::lock_guard lock(mutex_);
  return paused_;
}

std::optional<SpeechItem> QueueModel::replay_copy(ItemId id) const {
  const std::lock_guard lock(mutex_);
  for (const Past& past : history_) {
    if (past.entry.id != id) continue;
    if (!past.entry.replayable || !past.item) return std::nullopt;
    SpeechItem copy = *past.item;
    copy.id = 0;
    return copy;
  }
  return std::nullopt;
}

QueueSnapshot QueueModel::snapshot() const {
  QueueSnapshot out;
  const std::lock_guard lock(mutex_);
  out.paused = paused_;
  out.capacity = capacity_;
  if (current_) {
    NowPlaying now{current_->entry, current_->started.has_value(), 0.0};
    if (current_->started) {
      now.elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - *current_->started)
              .count();
    }
    out.now = std::move(now);
  }
  out.pending.reserve(pending_.size());
  for (const Pending& pending : pending_) out.pending.push_back(pending.entry);
  out.history.reserve(history_.size());
  for (const Past& past : history_) out.history.push_back(past.entry);
  return out;
}

// A dropped item: into the history, and told to the listeners.
void QueueModel::remember(QueueEntry entry, ItemEnd why, const SpeechItem* item) {
  entry.end = why;
  entry.at = wall_now();
  history_add(entry, item);
  tell([&](QueueListener& l) { l.item_dropped(entry, why); });
}

void QueueModel::history_add(QueueEntry& entry, const SpeechItem* item) {
  // What the blocklist, a moderator or a mute took off the air is neither shown nor played
  // again.
  const bool withheld = entry.end == ItemEnd::BlockedWord || entry.end == ItemEnd::Moderation ||
                        entry.end == ItemEnd::MutedViewer;
  if (withheld) entry.text.clear();
  entry.replayable = !withheld && item != nullptr;
  std::shared_ptr<const SpeechItem> kept;
  if (entry.replayable) {
    auto copy = std::make_shared<SpeechItem>(*item);
    copy->on_done = nullptr;  // a replay is never settled
    kept = std::move(copy);
  }
  history_.push_front(Past{entry, std::move(kept)});
  if (history_.size() > HISTORY) history_.pop_back();
}

}  // namespace lirra
