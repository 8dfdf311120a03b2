#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lirra {

// Mono float samples, nominally -1..1, with their rate.
struct AudioClip {
  std::vector<float> samples;
  int sample_rate = 0;
  double duration_s() const {
    return sample_rate > 0 ? static_cast<double>(samples.size()) / sample_rate : 0.0;
  }
};

// Clip to [-1, 1], scale by 32767, truncate toward zero: full scale is +-32767.
std::vector<int16_t> _to_int16(std::span<const float> samples);

// The canonical 44-byte-header mono 16-bit PCM WAV of the samples (after _apply_gain). The rate
// field holds the integer part of `sample_rate`.
std::string encode_wav(std::span<const float> samples, double sample_rate, double gain = 1.0);

// The same WAV from samples that already are 16-bit PCM (written unchanged).
std::string encode_wav_int16(std::span<const int16_t> samples, double sample_rate);

// Writes encode_wav(samples, rate) to `path` and returns the path. Throws std::system_error.
std::filesystem::path save_wav(const std::filesystem::path& path, std::span<const float> samples,
                               double sample_rate);

// RMS to `target_rms` (unless silent), then peaks limited to `peak_limit`.
std::vector<float> normalize(std::span<const float> samples, double target_rms = 0.12,
                             double peak_limit = 0.97);

// Joins non-null, non-empty segments with `gap_s` seconds of silence between them.
std::vector<float> join_segments(std::span<const std::optional<std::vector<float>>> chunks,
                                 int sample_rate, double gap_s = 0.12);

// Samples times `gain`; a gain of exactly 1.0 hands the buffer back as it is.
std::vector<float> _apply_gain(std::vector<float> samples, double gain);

// The parts of a RIFF/WAVE file that the readers need.
struct WavLayout {
  int format_tag = 0;  // 1 = PCM, 3 = float, 0xFFFE = extensible
  int channels = 0;
  int sample_rate = 0;
  int bits_per_sample = 0;
  std::string_view data;   // the data chunk's bytes (cut to what the file holds)
  bool truncated = false;  // the data chunk claims more bytes than the file has
};

// Walks the chunks of a RIFF/WAVE file; nullopt when it is not one (no RIFF/WAVE tag, no fmt or
// data chunk, zero channels).
std::optional<WavLayout> parse_wav(std::string_view bytes);

// Decodes a 16-bit PCM WAV (any channel count, averaged to mono; values / 32768). Throws
// lirra::Error "unexpected WAV sample width {bits}-bit (expected 16-bit PCM)" for another width,
// and a short message for a file that is not a WAV.
AudioClip decode_wav_pcm16(std::string_view bytes);

// The same for a WAV that parse_wav() has already walked (its data must still be alive).
AudioClip decode_wav_pcm16(const WavLayout& wav);

}  // namespace lirra
