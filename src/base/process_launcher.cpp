#include "base/process_launcher.h"

#include <future>

#include "base/threads.h"

namespace lirra {

ProcessLauncher::ProcessLauncher(std::string thread_name)
    : thread_(start_thread(std::move(thread_name), [this] { run(); })) {}

ProcessLauncher::~ProcessLauncher() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::shared_ptr<ChildProcess> ProcessLauncher::start(const ProcessSpec& spec) {
  std::packaged_task<std::shared_ptr<ChildProcess>()> task(
      [&spec] { return std::shared_ptr<ChildProcess>(ChildProcess::start(spec)); });
  auto result = task.get_future();
  {
    const std::lock_guard lock(mutex_);
    jobs_.emplace_back([&task] { task(); });
  }
  wake_.notify_one();
  return result.get();
}

void ProcessLauncher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, nothing left to start
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace lirra
