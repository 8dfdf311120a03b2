#include <unistd.h>

#include <optional>

#include "audio/player.h"
#include "audio/player_process.h"
#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "store/config.h"

namespace lirra::playback::platform {

namespace {

// PipeWire, then PulseAudio, then ALSA: the first that the system has.
constexpr const char* PLAYERS[] = {"pw-play", "paplay", "aplay"};

std::optional<std::filesystem::path> named_player(const std::string& name) {
  const std::filesystem::path program(name);
  if (!program.has_parent_path()) return find_on_path(name);
  if (is_file(program) && ::access(program.c_str(), X_OK) == 0) {
    return program;
  }
  return std::nullopt;
}

// LIRRA_PLAYER, when set, is the only player tried: a program name or path that takes the
// WAV file as its only argument.
std::optional<std::filesystem::path> find_player() {
  const std::string chosen = trim(env_get_or(config::ENV_PLAYER, ""));
  if (!chosen.empty()) return named_player(chosen);
  for (const char* name : PLAYERS) {
    if (auto found = find_on_path(name)) return found;
  }
  return std::nullopt;
}

}  // namespace

bool start(const std::filesystem::path& wav) noexcept {
  try {
    const auto player = find_player();
    if (!player) return false;
    ProcessSpec spec;
    spec.program = *player;
    spec.args = {wav.string()};
    // Players are started from short-lived threads too and end by themselves.
    spec.die_with_parent = false;
    return start_player_process(spec);
  } catch (...) {
    return false;
  }
}

void stop() noexcept {
  stop_player_process();
}

std::string name() noexcept {
  try {
    const auto player = find_player();
    return player ? player->string() : "";
  } catch (...) {
    return "";
  }
}

}  // namespace lirra::playback::platform
