#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/app_view.h"
#include "pipeline/queue_model.h"

// Carries the speech queue's changes from whichever thread made them to the UI thread: one
// coalesced refresh of the queue's view however many changes came in meanwhile, and each item's
// start, end and drop for the status line.
namespace lirra {

class QueueBridge : public QueueListener {
 public:
  // Each runs on the UI thread.
  struct Handlers {
    std::function<void()> refresh;
    std::function<void(const QueueEntry&)> started;
    std::function<void(const QueueEntry&, ItemEnd)> finished;
    std::function<void(const QueueEntry&, ItemEnd)> dropped;
  };

  QueueBridge(PostFn post, Handlers handlers);

  void item_queued(const QueueEntry& entry) override;
  void item_started(const QueueEntry& entry) override;
  void item_finished(const QueueEntry& entry, ItemEnd end) override;
  void item_dropped(const QueueEntry& entry, ItemEnd why) override;
  void paused_changed(bool paused) override;

 private:
  // At most one refresh waits on the UI thread at a time.
  void changed();

  PostFn post_;
  std::shared_ptr<const Handlers> handlers_;
  std::shared_ptr<std::atomic<bool>> refresh_waiting_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace lirra
