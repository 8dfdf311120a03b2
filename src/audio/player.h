#pragma once

#include <filesystem>
#include <string>

// The system's sound player behind playback::play/stop: one unit per operating system.
namespace lirra::playback::platform {

// Starts the finished WAV file playing, replacing whatever plays; false when it cannot play.
bool start(const std::filesystem::path& wav) noexcept;

// Halts whatever plays.
void stop() noexcept;

// The player start() would use ("" when there is none).
std::string name() noexcept;

}  // namespace lirra::playback::platform
