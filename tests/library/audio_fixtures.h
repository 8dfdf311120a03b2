#pragma once

#include <cmath>
#include <filesystem>
#include <vector>

#include "audio/wav.h"

namespace lirra::testing {

// A 440 Hz tone of the given length written as a 16-bit WAV (whatever the file's name says).
inline std::filesystem::path write_tone(const std::filesystem::path& path, double seconds,
                                        int rate = 44100, float amplitude = 0.3f) {
  std::vector<float> samples(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / rate));
  }
  return save_wav(path, samples, rate);
}

inline double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

}  // namespace lirra::testing
