#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// A video's length read from its container header (MP4 / ISO BMFF and WebM / Matroska) without
// a decoder. Large boxes and elements are skipped by their size, never read. Never throws.
namespace lirra::media {

// Random-access bytes of one file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Copies up to out.size() bytes from `offset`; returns how many (fewer at the end).
  virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Bytes held in memory (tests, fuzzing).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A file read through a small window, so that the many tiny header reads cost one system call
// per window. Counts the bytes actually read from the file.
class FileSource final : public ByteSource {
 public:
  static constexpr std::size_t WINDOW = 4096;

  // nullptr when the file cannot be opened.
  static std::unique_ptr<FileSource> open(const std::filesystem::path& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  bool fill(std::uint64_t offset, std::size_t want);

  int fd_;
  std::uint64_t size_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_start_ = 0;
  std::uint64_t bytes_read_ = 0;
};

// Seconds from the movie header (`moov`/`mvhd`); nullopt when there is none or it is unusable.
std::optional<double> mp4_duration(ByteSource& source);
// Seconds from Segment/Info (Duration x TimecodeScale); nullopt without a usable Duration.
std::optional<double> webm_duration(ByteSource& source);

// By extension: .mp4/.mov/.m4v as MP4, .webm/.mkv as WebM; anything else, a read error or no
// positive finite length gives nullopt.
std::optional<double> probe_duration(const std::filesystem::path& path);

// The container reader for an extension ("mp4", "webm" or nullopt for others).
std::optional<std::string_view> container_for_extension(std::string_view lower_ext);

}  // namespace lirra::media
