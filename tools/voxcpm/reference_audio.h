#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lirra::voxcpm {

struct ReferenceClip {
  std::vector<float> samples;  // mono
  int sample_rate = 0;
  std::uint64_t fingerprint = 0;  // of the file's bytes
};

// Reads a PCM (8, 16, 24 or 32-bit) or 32-bit float WAV, averaging its channels. Throws
// std::runtime_error with a one-line reason.
ReferenceClip read_reference(const std::filesystem::path& path);

// The same for a clip held in memory; `name` identifies it in error messages.
ReferenceClip parse_reference(std::string_view bytes, const std::string& name);

}  // namespace lirra::voxcpm
