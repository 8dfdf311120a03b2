#include "audio/player_process.h"

#include <memory>
#include <mutex>
#include <utility>

namespace lirra::playback {

namespace {

struct CurrentPlayer {
  std::mutex mutex;  // the documented process lock of playback
  std::unique_ptr<ChildProcess> process;
};

CurrentPlayer& current_player() {
  static CurrentPlayer player;
  return player;
}

std::unique_ptr<ChildProcess> swap_current(std::unique_ptr<ChildProcess> next) {
  CurrentPlayer& player = current_player();
  const std::lock_guard lock(player.mutex);
  return std::exchange(player.process, std::move(next));
}

void kill_quietly(std::unique_ptr<ChildProcess> process) noexcept {
  if (!process) return;
  try {
    process->kill();  // reaps an exited player without signalling it
  } catch (...) {
  }
}

}  // namespace

void stop_player_process() noexcept {
  kill_quietly(swap_current(nullptr));
}

bool start_player_process(const ProcessSpec& spec) noexcept {
  stop_player_process();
  std::unique_ptr<ChildProcess> started;
  try {
    started = ChildProcess::start(spec);
  } catch (...) {
    return false;
  }
  // Another clip may have started since the stop above: it goes, so only one ever plays.
  kill_quietly(swap_current(std::move(started)));
  return true;
}

}  // namespace lirra::playback
