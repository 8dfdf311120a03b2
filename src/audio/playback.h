#pragma once

#include <filesystem>
#include <optional>
#include <span>

namespace lirra::playback {

// Plays through the system's player and returns at once. One clip at a time: a new clip (from
// either call) replaces the one playing. The gain is baked into the samples. nullopt when
// nothing plays because of this call (no player, unwritable temp folder). Never throws.

// The Speak button's clip (temp file lirra_play.wav); gain is the global volume 0..1.
std::optional<std::filesystem::path> play(std::span<const float> samples, int sample_rate,
                                          double gain = 1.0);

// The speech worker's clip (temp file lirra_chat.wav); gain is volume x item gain, 0..2.
std::optional<std::filesystem::path> play_async(std::span<const float> samples, int sample_rate,
                                                double gain = 1.0);

// Halts whatever is playing. Never throws.
void stop();

}  // namespace lirra::playback
