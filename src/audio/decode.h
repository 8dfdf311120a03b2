#pragma once

#include <filesystem>

#include "audio/wav.h"

namespace lirra {

// Decodes any common audio file to mono float samples at the file's own rate, trying
// libsndfile, then FFmpeg, then the plain 16-bit WAV reader (then the system decoder on
// Windows). Throws lirra::Error "Couldn't read audio from {name}. ..." when all fail.
AudioClip load_mono(const std::filesystem::path& path);

// Decode, keep at most max_seconds (0 = any length), normalise, write a 16-bit WAV at the
// source rate. Returns out_path. Throws what load_mono or save_wav throw.
std::filesystem::path prepare_reference(const std::filesystem::path& path,
                                        const std::filesystem::path& out_path,
                                        double max_seconds = 10.0);

// Decode, normalise, write at full length. Returns out_path.
std::filesystem::path prepare_sound(const std::filesystem::path& path,
                                    const std::filesystem::path& out_path);

}  // namespace lirra
