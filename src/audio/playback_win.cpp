#include <windows.h>

#include <mmsystem.h>

#include "audio/player.h"

namespace lirra::playback::platform {

// The system keeps one sound per process, so a new clip replaces the one playing, whichever
// caller started it.
bool start(const std::filesystem::path& wav) noexcept {
  return PlaySoundW(wav.c_str(), nullptr, SND_FILENAME | SND_ASYNC) != FALSE;
}

void stop() noexcept {
  PlaySoundW(nullptr, nullptr, SND_PURGE);
}

std::string name() noexcept {
  return "PlaySound";
}

}  // namespace lirra::playback::platform
