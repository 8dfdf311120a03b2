#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"

namespace lirra::overlay {

// One encoded frame, shared by every page it goes to; null is the end marker of a stream.
using Frame = std::shared_ptr<const std::string>;
using PageQueue = BoundedQueue<Frame>;

// The set of open pages, each with its own bounded queue, and a thread of its own that copies
// every published frame into each queue. Publishing costs the caller one hand-off whatever the
// number of pages: waking the page threads happens here, never on the speech worker. A full page
// queue loses the frame; other pages are not held up. Thread-safe.
class FrameFanout {
 public:
  FrameFanout(std::string thread_name, size_t page_capacity);
  ~FrameFanout();
  FrameFanout(const FrameFanout&) = delete;
  FrameFanout& operator=(const FrameFanout&) = delete;

  std::shared_ptr<PageQueue> add_page();
  void remove_page(const std::shared_ptr<PageQueue>& page);
  size_t page_count() const;

  // Queues the frame for every page open when it is delivered; never waits on a page. A null
  // frame ends every open stream.
  void publish(Frame frame);

 private:
  void run();

  const size_t page_capacity_;
  mutable std::mutex pages_mutex_;
  std::vector<std::shared_ptr<PageQueue>> pages_;

  std::mutex pending_mutex_;
  std::condition_variable pending_ready_;
  std::deque<Frame> pending_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace lirra::overlay
