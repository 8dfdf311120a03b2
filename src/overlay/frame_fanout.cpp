#include "overlay/frame_fanout.h"

#include <algorithm>

#include "base/threads.h"

namespace lirra::overlay {

FrameFanout::FrameFanout(std::string thread_name, size_t page_capacity)
    : page_capacity_(page_capacity) {
  thread_ = start_thread(std::move(thread_name), [this] { run(); });
}

FrameFanout::~FrameFanout() {
  {
    const std::lock_guard lock(pending_mutex_);
    closing_ = true;
  }
  pending_ready_.notify_one();
  thread_.join();
}

std::shared_ptr<PageQueue> FrameFanout::add_page() {
  auto page = std::make_shared<PageQueue>(page_capacity_);
  const std::lock_guard lock(pages_mutex_);
  pages_.push_back(page);
  return page;
}

void FrameFanout::remove_page(const std::shared_ptr<PageQueue>& page) {
  const std::lock_guard lock(pages_mutex_);
  std::erase(pages_, page);
}

size_t FrameFanout::page_count() const {
  const std::lock_guard lock(pages_mutex_);
  return pages_.size();
}

void FrameFanout::publish(Frame frame) {
  {
    const std::lock_guard lock(pending_mutex_);
    pending_.push_back(std::move(frame));
  }
  pending_ready_.notify_one();
}

void FrameFanout::run() {
  std::vector<std::shared_ptr<PageQueue>> pages;
  std::deque<Frame> batch;
  for (;;) {
    {
      std::unique_lock lock(pending_mutex_);
      pending_ready_.wait(lock, [this] { return closing_ || !pending_.empty(); });
      if (pending_.empty()) return;  // closing, everything delivered
      batch.swap(pending_);
    }
    {
      const std::lock_guard lock(pages_mutex_);
      pages = pages_;
    }
    for (const Frame& frame : batch) {
      for (const auto& page : pages) page->try_put(frame);
    }
    batch.clear();
  }
}

}  // namespace lirra::overlay
