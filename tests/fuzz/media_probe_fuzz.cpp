// libFuzzer target: the MP4 box walk and the EBML element walk that read a video's length.
// Each input is probed from memory and through the windowed file reader; both must agree.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "library/media_probe.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

// The input as a file, through an anonymous in-memory file.
std::optional<std::string> as_file(const std::uint8_t* data, std::size_t size, int& fd) {
  fd = ::memfd_create("probe", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lirra::media;
  MemorySource memory({data, size});
  const auto mp4 = mp4_duration(memory);
  const auto webm = webm_duration(memory);

  int fd = -1;
  if (const auto path = as_file(data, size, fd)) {
    if (auto file = FileSource::open(*path)) {
      check(same(mp4_duration(*file), mp4));
      check(same(webm_duration(*file), webm));
      // A header walk never reads the same bytes over and over.
      check(file->bytes_read() <= 4 * (size + FileSource::WINDOW));
    }
  }
  if (fd >= 0) ::close(fd);
  return 0;
}
