#pragma once

#include <filesystem>
#include <span>
#include <string>

// The external player: the system's sound player program (LIRRA_PLAYER, else pw-play, paplay or
// aplay on Linux; afplay on macOS; PlaySound on Windows). The in-process output (sound_output.h)
// falls back to it when no device opens, and LIRRA_PLAYER forces it.
namespace lirra::playback {

// Plays the clip and returns at once. One clip at a time: a new clip replaces the one playing.
// The gain is baked into the samples. Each clip goes through a new file of this process's own
// (0600, in the temp folder, removed when the clip is replaced or stopped), so two programs never
// overwrite each other's clip. False when nothing plays (no player, unwritable temp folder).
// Never throws.
bool play(std::span<const float> samples, int sample_rate, double gain = 1.0);

// Halts whatever is playing. Never throws.
void stop();

// The player play() would start now ("" when there is none), for log lines.
std::string player_name();

// Removes the clip files in `dir` that processes which have ended left behind (a hard exit
// leaves its last one). play() does this once per process in the temp folder. Never throws.
void remove_abandoned_clips(const std::filesystem::path& dir) noexcept;

}  // namespace lirra::playback
