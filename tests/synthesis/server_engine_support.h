#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "built_app.h"
#include "engine_test_support.h"
#include "test_env.h"

// What the resident server engine's tests share: the built voxcpm-server, its test switches
// cleared, a status recorder and condition waits.
namespace lirra::testing {

inline std::filesystem::path voxcpm_server_path() {
  return app_dir() / "bin" / "voxcpm-server";
}

// The per-call environment plus the server program; every server test switch starts cleared.
class ServerEngineEnv : public NativeEngineEnv {
 private:
  ScopedEnv server_bin_{"LIRRA_VOXCPM_SERVER_BIN", voxcpm_server_path().string()};
  ScopedEnv backend_{"LIRRA_TTS_BACKEND", "voxcpm_server"};
  ScopedEnv exit_after_{"VOXCPM_SERVER_TEST_EXIT_AFTER", std::nullopt};
  ScopedEnv fail_{"VOXCPM_SERVER_TEST_FAIL", std::nullopt};
  ScopedEnv reply_{"VOXCPM_SERVER_TEST_REPLY", std::nullopt};
  ScopedEnv never_ready_{"VOXCPM_SERVER_TEST_NEVER_READY", std::nullopt};
  ScopedEnv ready_delay_{"VOXCPM_SERVER_TEST_READY_DELAY_MS", std::nullopt};
  ScopedEnv log_{"VOXCPM_SERVER_TEST_LOG", std::nullopt};
  ScopedEnv whisper_{"LIRRA_WHISPER_BIN", "/nonexistent/whisper-cli"};
};

// Status texts as the engine reports them, from any thread.
class StatusLog {
 public:
  std::function<void(const std::string&)> fn() {
    return [this](const std::string& text) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(text);
    };
  }
  bool contains(const std::string& text) const {
    const std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line == text) return true;
    }
    return false;
  }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A process that has ended (or is a zombie waiting to be reaped) counts as gone.
inline bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

}  // namespace lirra::testing
