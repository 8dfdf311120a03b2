/*
 * Reads a video's length from its container header without decoding it. probe_duration picks MP4
 * or WebM by extension, opens a FileSource and hands it to mp4_duration or webm_duration. MP4
 * steps over sibling boxes to moov and then mvhd; WebM steps over EBML elements to Segment, Info
 * and Info's TimecodeScale and Duration children. Sizes read from the file are only used to skip
 * ahead or to cap reads at the file's end. FileSource keeps one window of bytes so that these many
 * small reads share system calls.
 */
#include "library/media_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/text.h"

namespace lirra::media {

namespace {

// Big-endian: the bytes {0x01, 0x02} give 0x0102 = 258. The count must stay at most 8, or the high
// bytes shift out.
std::uint64_t read_be(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Reads exactly `count` bytes; false on a short read.
bool read_exact(ByteSource& source, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  return source.read_at(offset, std::span<std::uint8_t>(out, count)) == count;
}

// The end of a region that starts at `start` and claims `length` bytes, cut at the file's end.
std::uint64_t clamped_end(std::uint64_t start, std::uint64_t length, std::uint64_t file_size) {
  // Testing start first keeps file_size - start from wrapping below zero. For example, start 100,
  // length 50 and file_size 120 give 120, not 150.
  if (start >= file_size) return file_size;
  return length > file_size - start ? file_size : start + length;
}

struct Region {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// ISO BMFF: the data of the first box of `type` among the siblings in [pos, end).
std::optional<Region> find_box(ByteSource& source, std::uint64_t pos, std::uint64_t end,
                               std::string_view type) {
  // The pos <= end test keeps end - pos from wrapping. Fewer than 8 bytes left cannot hold a box
  // header, so the search ends.
  while (pos <= end && end - pos >= 8) {
    std::array<std::uint8_t, 8> header{};
    if (!read_exact(source, pos, header.data(), 8)) return std::nullopt;
    std::uint64_t size = read_be(header.data(), 4);
    std::uint64_t header_size = 8;
    // A size field of 1 means a 64-bit size follows the type, so the header is 16 bytes.
    if (size == 1) {
      std::array<std::uint8_t, 8> large{};
      if (!read_exact(source, pos + 8, large.data(), 8)) return std::nullopt;
      size = read_be(large.data(), 8);
      header_size = 16;
    } else if (size == 0) {
      // Here end is the parent's end, which is not necessarily the file's end.
      size = end - pos;  // runs to the end
    }
    // A size smaller than its own header would let pos stand still or underflow.
    if (size < header_size) return std::nullopt;
    // A match is returned before the size is checked against end, so its length may run past the
    // parent. mp4_duration cuts moov with clamped_end and caps the mvhd read at MVHD_READ and the
    // file's end.
    if (std::memcmp(header.data() + 4, type.data(), 4) == 0) {
      return Region{pos + header_size, size - header_size};
    }
    // A box that runs past its parent ends the search instead of landing in unrelated bytes. This
    // check also keeps pos += size from overflowing.
    if (size > end - pos) return std::nullopt;
    pos += size;
  }
  return std::nullopt;
}

// EBML variable-length integer at `pos` (advanced past it). An element ID keeps its marker bit;
// a size drops it.
std::optional<std::uint64_t> read_vint(ByteSource& source, std::uint64_t& pos, bool is_id) {
  std::array<std::uint8_t, 8> bytes{};
  // A zero first byte has no marker bit, so it states no length of 1..8 bytes.
  if (!read_exact(source, pos, bytes.data(), 1) || bytes[0] == 0) return std::nullopt;
  // Leading zeros give the length. For example, 0x18 (00011000) has three leading zeros, so the
  // integer is 4 bytes long.
  const std::size_t length = static_cast<std::size_t>(std::countl_zero(bytes[0])) + 1;
  if (length > 1 && !read_exact(source, pos + 1, bytes.data() + 1, length - 1)) {
    return std::nullopt;
  }
  // For a size, the marker bit is masked off: a one-byte size 0x81 becomes 0x81 & 0x7F = 1.
  if (!is_id) bytes[0] &= static_cast<std::uint8_t>(0xFFu >> length);
  pos += length;
  return read_be(bytes.data(), length);
}

struct Element {
  std::uint64_t id = 0;
  std::uint64_t data_start = 0;
  std::uint64_t data_end = 0;
};

std::optional<Element> read_element_header(ByteSource& source, std::uint64_t pos) {
  const auto id = read_vint(source, pos, true);
  if (!id) return std::nullopt;
  const auto size = read_vint(source, pos, false);
  if (!size) return std::nullopt;
  // data_end may lie past the file's end; a walk then stops, or callers cut it with std::min
  // against the file size.
  return Element{*id, pos, pos + *size};  // sizes are below 2^56: no overflow
}

// EBML: the first element with `id` among the elements in [pos, end).
std::optional<Element> find_element(ByteSource& source, std::uint64_t pos, std::uint64_t end,
                                    std::uint64_t id) {
  // Each step moves pos past at least an ID byte and a size byte, so the walk always ends.
  while (pos < end) {
    const auto element = read_element_header(source, pos);
    if (!element) return std::nullopt;
    if (element->id == id) return element;
    pos = element->data_end;
  }
  return std::nullopt;
}

// These are element IDs with their marker bits kept, which is how read_vint returns IDs.
constexpr std::uint64_t EBML_SEGMENT = 0x18538067;
constexpr std::uint64_t EBML_INFO = 0x1549A966;
constexpr std::uint64_t EBML_TIMECODE_SCALE = 0x2AD7B1;
constexpr std::uint64_t EBML_DURATION = 0x4489;
constexpr std::size_t MVHD_READ = 512;

}  // namespace

// An offset at or past the end gives 0. Otherwise the copy is the smaller of the request and what
// remains.
std::size_t MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, count);
  return count;
}

std::unique_ptr<FileSource> FileSource::open(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Only regular files are accepted, and st_size bounds every later read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

FileSource::~FileSource() {
  ::close(fd_);
}

// Replaces the window with up to want bytes from offset. It retries interrupted preads and stops
// at end of file or on an error. The window shrinks to what actually arrived, and it returns false
// only when nothing did.
bool FileSource::fill(std::uint64_t offset, std::size_t want) {
  window_.resize(want);
  window_start_ = offset;
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n =
        ::pread(fd_, window_.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes_read_ += got;
  window_.resize(got);
  return got > 0;
}

std::size_t FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= size_ || out.empty()) return 0;
  const std::size_t want = std::min<std::uint64_t>(out.size(), size_ - offset);
  // A hit needs the whole request to lie inside the window. The first read always misses, because
  // the window starts empty and empty requests return early.
  const bool cached = offset >= window_start_ && offset - window_start_ <= window_.size() &&
                      want <= window_.size() - (offset - window_start_);
  if (!cached) {
    // A miss loads WINDOW bytes, or the whole request if it is larger, but never past the file's
    // end. For example, a 10-byte read at offset 100 of a 1000-byte file loads 900 bytes.
    const std::size_t span = std::min<std::uint64_t>(std::max(want, WINDOW), size_ - offset);
    if (!fill(offset, span)) return 0;
  }
  const std::size_t from = static_cast<std::size_t>(offset - window_start_);
  // fill may have stopped short, so the copy is capped at what the window holds.
  const std::size_t count = std::min(want, window_.size() - from);
  std::memcpy(out.data(), window_.data() + from, count);
  return count;
}

std::optional<double> mp4_duration(ByteSource& source) {
  const std::uint64_t file_size = source.size();
  const auto moov = find_box(source, 0, file_size, "moov");
  if (!moov) return std::nullopt;
  const auto mvhd =
      find_box(source, moov->start, clamped_end(moov->start, moov->length, file_size), "mvhd");
  if (!mvhd) return std::nullopt;
  std::array<std::uint8_t, MVHD_READ> data{};
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(MVHD_READ, mvhd->length));
  const std::size_t got = source.read_at(mvhd->start, std::span(data.data(), want));
  // Twenty bytes cover a version-0 header: version and flags, creation time, modification time,
  // timescale and duration, at 4 bytes each.
  if (got < 20) return std::nullopt;
  std::uint64_t timescale = 0;
  std::uint64_t duration = 0;
  // Version 1 widens the two times and the duration to 8 bytes. That moves the timescale to offset
  // 20 and the duration to 24, and needs 32 bytes. For example, timescale 1000 and duration 12500
  // give 12.5 s.
  if (data[0] == 1) {
    if (got < 32) return std::nullopt;
    timescale = read_be(data.data() + 20, 4);
    duration = read_be(data.data() + 24, 8);
  } else {
    timescale = read_be(data.data() + 12, 4);
    duration = read_be(data.data() + 16, 4);
  }
  // A zero timescale would divide by zero.
  if (timescale == 0) return std::nullopt;
  return static_cast<double>(duration) / static_cast<double>(timescale);
}

std::optional<double> webm_duration(ByteSource& source) {
  const std::uint64_t file_size = source.size();
  const auto segment = find_element(source, 0, file_size, EBML_SEGMENT);
  if (!segment) return std::nullopt;
  const auto info =
      find_element(source, segment->data_start, std::min(segment->data_end, file_size), EBML_INFO);
  if (!info) return std::nullopt;

  // This is Matroska's default TimecodeScale in nanoseconds per tick. It is used when Info has no
  // scale or stores 0.
  std::uint64_t scale = 1000000;
  std::optional<double> duration;
  const std::uint64_t end = std::min(info->data_end, file_size);
  for (std::uint64_t pos = info->data_start; pos < end;) {
    const auto child = read_element_header(source, pos);
    if (!child) break;
    // The length may claim more than the file holds; read_exact then fails and the child is
    // ignored.
    const std::uint64_t length = child->data_end - child->data_start;
    std::array<std::uint8_t, 8> bytes{};
    if (child->id == EBML_TIMECODE_SCALE) {
      // Only the first 8 bytes of a longer TimecodeScale are read.
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length, 8));
      if (read_exact(source, child->data_start, bytes.data(), count)) {
        const std::uint64_t value = read_be(bytes.data(), count);
        if (value != 0) scale = value;
      }
    } else if (child->id == EBML_DURATION && (length == 4 || length == 8)) {
      if (read_exact(source, child->data_start, bytes.data(), length)) {
        const std::uint64_t raw = read_be(bytes.data(), length);
        duration = length == 4
                       ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)))
                       : std::bit_cast<double>(raw);
      }
    }
    pos = child->data_end;
  }
  if (!duration || *duration == 0.0) return std::nullopt;
  // Duration counts ticks. For example, 5000.0 ticks at scale 1,000,000 give 5000 × 1e6 / 1e9 = 5
  // s.
  return *duration * static_cast<double>(scale) / 1e9;
}

// The caller lowers the extension first, so ".MP4" matches too.
std::optional<std::string_view> container_for_extension(std::string_view lower_ext) {
  if (lower_ext == ".mp4" || lower_ext == ".mov" || lower_ext == ".m4v") return "mp4";
  if (lower_ext == ".webm" || lower_ext == ".mkv") return "webm";
  return std::nullopt;
}

std::optional<double> probe_duration(const std::filesystem::path& path) {
  // Any exception, from path conversion, to_lower or allocation, becomes nullopt, so the function
  // never throws.
  try {
    const auto container = container_for_extension(to_lower(path.extension().string()));
    if (!container) return std::nullopt;
    const auto source = FileSource::open(path);
    if (!source) return std::nullopt;
    const auto seconds = *container == "mp4" ? mp4_duration(*source) : webm_duration(*source);
    // NaN, infinite, zero or negative lengths, which the reinterpreted floats can produce, become
    // nullopt.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.0) return std::nullopt;
    return seconds;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lirra::media
