#pragma once

#include <cstddef>
#include <filesystem>

#include "audio/wav.h"

// The links of load_mono's decoder chain. Each returns a non-empty clip at a positive rate or
// throws; load_mono passes any failure on to the next link.
namespace lirra::decoders {

// Decoded output beyond this many mono samples (about 1.5 hours at 48 kHz, 1 GiB of floats)
// fails the decoder, so a tiny hostile file cannot expand until memory runs out.
inline constexpr std::size_t MAX_SAMPLES = std::size_t{1} << 28;

AudioClip sndfile(const std::filesystem::path& path);
AudioClip ffmpeg(const std::filesystem::path& path);
AudioClip wav16(const std::filesystem::path& path);
// The operating system's own codec stack (Media Foundation on Windows); elsewhere it fails at
// once.
AudioClip system(const std::filesystem::path& path);

}  // namespace lirra::decoders
