#include "core/queue_bridge.h"

namespace lirra {

QueueBridge::QueueBridge(PostFn post, Handlers handlers)
    : post_(std::move(post)), handlers_(std::make_shared<const Handlers>(std::move(handlers))) {}

void QueueBridge::changed() {
  if (refresh_waiting_->exchange(true)) return;
  post_([waiting = refresh_waiting_, handlers = handlers_] {
    // Cleared first: a change made while the view refreshes asks for the next refresh.
    waiting->store(false);
    if (handlers->refresh) handlers->refresh();
  });
}

void QueueBridge::item_queued(const QueueEntry& /*entry*/) {
  changed();
}

void QueueBridge::item_started(const QueueEntry& entry) {
  post_([handlers = handlers_, entry] {
    if (handlers->started) handlers->started(entry);
  });
  changed();
}

void QueueBridge::item_finished(const QueueEntry& entry, ItemEnd end) {
  post_([handlers = handlers_, entry, end] {
    if (handlers->finished) handlers->finished(entry, end);
  });
  changed();
}

void QueueBridge::item_dropped(const QueueEntry& entry, ItemEnd why) {
  // Only these two speak for themselves; the other drops come from operations that report.
  if (why == ItemEnd::BlockedWord || why == ItemEnd::MutedViewer) {
    post_([handlers = handlers_, entry, why] {
      if (handlers->dropped) handlers->dropped(entry, why);
    });
  }
  changed();
}

void QueueBridge::paused_changed(bool /*paused*/) {
  changed();
}

}  // namespace lirra
