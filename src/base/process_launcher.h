#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/process.h"

namespace lirra {

// Starts children from one long-lived thread of its own. On Linux a child's death signal
// (PR_SET_PDEATHSIG) fires when the thread that started it ends, so a child that must outlive
// the short thread asking for it is started here; it then dies when the launcher is destroyed
// or the process ends, however that happens.
class ProcessLauncher {
 public:
  explicit ProcessLauncher(std::string thread_name = "lirra-launcher");
  ~ProcessLauncher();
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;

  // Starts `spec` on the launcher thread and waits for it. Throws what ChildProcess::start
  // throws.
  std::shared_ptr<ChildProcess> start(const ProcessSpec& spec);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lirra
