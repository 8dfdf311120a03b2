#include "audio/input_file.h"

#include "base/error.h"

namespace lirra {

InputFile::InputFile(const std::filesystem::path& path) {
  if (buf_.open(path, std::ios::in | std::ios::binary) == nullptr) {
    throw Error("cannot open " + path.filename().string());
  }
  const auto end = buf_.pubseekoff(0, std::ios::end, std::ios::in);
  if (end < 0) throw Error("cannot seek in " + path.filename().string());
  size_ = static_cast<std::int64_t>(end);
  buf_.pubseekpos(0, std::ios::in);
}

std::int64_t InputFile::tell() {
  return static_cast<std::int64_t>(buf_.pubseekoff(0, std::ios::cur, std::ios::in));
}

bool InputFile::seek(std::int64_t offset) {
  if (offset < 0 || offset > size_) return false;
  return buf_.pubseekpos(offset, std::ios::in) >= 0;
}

std::int64_t InputFile::read(void* out, std::int64_t count) {
  if (count <= 0) return 0;
  return static_cast<std::int64_t>(buf_.sgetn(static_cast<char*>(out), count));
}

}  // namespace lirra
