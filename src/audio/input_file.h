#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace lirra {

// A file opened for random-access reading, for decoders that read through callbacks. Opening
// through std::filesystem::path keeps non-ASCII names working on every system.
class InputFile {
 public:
  // Throws lirra::Error when the file cannot be opened.
  explicit InputFile(const std::filesystem::path& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::int64_t size() const { return size_; }
  std::int64_t tell();
  // Absolute position; false when out of range.
  bool seek(std::int64_t offset);
  // Up to `count` bytes; 0 at the end of the file.
  std::int64_t read(void* out, std::int64_t count);

 private:
  std::filebuf buf_;
  std::int64_t size_ = 0;
};

}  // namespace lirra
