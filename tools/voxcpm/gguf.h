#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// The GGUF container: enough to check a model file before use and to write small ones.
namespace lirra::voxcpm {

// A file that is not a usable GGUF model; what() is the one-line reason.
class GgufError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint32_t GGUF_MIN_VERSION = 2;
inline constexpr std::uint32_t GGUF_MAX_VERSION = 3;

struct GgufInfo {
  std::uint32_t version = 0;
  std::uint64_t tensor_count = 0;
  // Scalar and string metadata as text; arrays are summarised as "[n items]".
  std::map<std::string, std::string> metadata;
  std::vector<std::string> tensor_names;

  std::string get(const std::string& key, const std::string& fallback = "") const;
};

// Reads and checks the header, every metadata entry and every tensor description. Throws
// GgufError naming what is wrong.
GgufInfo read_gguf(const std::filesystem::path& path);

// One metadata value for build_gguf.
struct GgufValue {
  enum class Kind { U32, F32, String } kind = Kind::String;
  std::uint32_t u32 = 0;
  float f32 = 0.0f;
  std::string text;
  static GgufValue of(std::uint32_t v) { return {Kind::U32, v, 0.0f, {}}; }
  static GgufValue of(float v) { return {Kind::F32, 0, v, {}}; }
  static GgufValue of(std::string v) { return {Kind::String, 0, 0.0f, std::move(v)}; }
};

// One float tensor for build_gguf.
struct GgufTensor {
  std::string name;
  std::vector<std::uint64_t> dims;
  std::vector<float> values;  // product of dims
};

// The bytes of a version-3 GGUF file with the given metadata (in order) and f32 tensors.
std::string build_gguf(const std::vector<std::pair<std::string, GgufValue>>& metadata,
                       const std::vector<GgufTensor>& tensors);

}  // namespace lirra::voxcpm
