#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "audio/wav.h"

// The WAV decode and encode that every engine boundary shares: the native programs' output files,
// the resident server's and the LAN host's replies.
namespace lirra {

// Decodes a 16-bit PCM WAV file (channels averaged to mono, values / 32768). Throws lirra::Error:
// "unexpected WAV sample width {bits}-bit (expected 16-bit PCM)" for another width, a short
// message for a file that cannot be read or is not a WAV.
AudioClip _pcm_from_wav(const std::filesystem::path& file);

// The same for a WAV held in memory.
AudioClip _pcm_from_wav_bytes(std::string_view bytes);

// A complete in-memory mono 16-bit WAV (clamped, x32767, truncated toward zero).
std::string _wav_bytes(std::span<const float> samples, int sample_rate);

}  // namespace lirra
