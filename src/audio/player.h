#pragma once

#include <filesystem>

// The system's sound player behind play/play_async/stop: one unit per operating system.
namespace lirra::playback::platform {

// Starts the finished WAV file playing, replacing whatever plays; false when it cannot play.
bool start(const std::filesystem::path& wav) noexcept;

// Halts whatever plays.
void stop() noexcept;

}  // namespace lirra::playback::platform
