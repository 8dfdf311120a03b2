#include "audio/player.h"
#include "audio/player_process.h"

namespace lirra::playback::platform {

bool start(const std::filesystem::path& wav) noexcept {
  try {
    ProcessSpec spec;
    spec.program = find_on_path("afplay").value_or("/usr/bin/afplay");
    spec.args = {wav.string()};
    spec.die_with_parent = false;  // afplay plays the file and exits by itself
    return start_player_process(spec);
  } catch (...) {
    return false;
  }
}

void stop() noexcept {
  stop_player_process();
}

std::string name() noexcept {
  return "afplay";
}

}  // namespace lirra::playback::platform
