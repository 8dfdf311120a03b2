#include "audio/playback.h"

#include <string_view>

#include "audio/player.h"
#include "audio/wav.h"
#include "base/files.h"

namespace lirra::playback {

namespace {

// Each caller owns one fixed file in the temp folder, overwritten by its next clip, so the two
// callers never write the same file.
std::optional<std::filesystem::path> start_clip(std::string_view file_name,
                                                std::span<const float> samples, int sample_rate,
                                                double gain) noexcept {
  try {
    const auto path = std::filesystem::temp_directory_path() / file_name;
    // The system players have no per-clip volume, so the gain goes into the samples.
    write_file_atomic(path, encode_wav(samples, sample_rate, gain));
    if (!platform::start(path)) return std::nullopt;
    return path;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::filesystem::path> play(std::span<const float> samples, int sample_rate,
                                          double gain) {
  return start_clip("lirra_play.wav", samples, sample_rate, gain);
}

std::optional<std::filesystem::path> play_async(std::span<const float> samples, int sample_rate,
                                                double gain) {
  return start_clip("lirra_chat.wav", samples, sample_rate, gain);
}

void stop() {
  platform::stop();
}

}  // namespace lirra::playback
