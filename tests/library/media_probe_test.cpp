#include "library/media_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "base/files.h"
#include "media_fixtures.h"

namespace lirra::media {
namespace {

using namespace lirra::testing;

std::optional<double> mp4_of(const std::string& bytes) {
  MemorySource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return mp4_duration(source);
}

std::optional<double> webm_of(const std::string& bytes) {
  MemorySource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return webm_duration(source);
}

struct ProbeCase {
  const char* what;
  std::string bytes;
  std::optional<double> seconds;
};

TEST(Mp4Duration, Table) {
  const std::string mvhd_short = box("mvhd", std::string(19, '\0'));
  const std::string v1_short = box("mvhd", be(1u << 24, 4) + std::string(24, '\0'));
  const ProbeCase cases[] = {
      {"v0", ftyp() + box("moov", mvhd_v0(1000, 12345)) + box("mdat", "xx"), 12.345},
      {"v1", ftyp() + box("moov", mvhd_v1(600, 3000)), 5.0},
      {"mvhd after another child", box("moov", box("udta", "meta") + mvhd_v0(90000, 450000)), 5.0},
      {"moov after mdat",
       ftyp() + box("mdat", std::string(3000, 'v')) + box("moov", mvhd_v0(10, 25)), 2.5},
      {"moov of size 0 runs to the end", ftyp() + be(0, 4) + "moov" + mvhd_v0(1000, 1500), 1.5},
      {"no moov", ftyp() + box("mdat", "x"), std::nullopt},
      {"moov without mvhd", box("moov", box("trak", "")), std::nullopt},
      {"timescale 0", box("moov", mvhd_v0(0, 100)), std::nullopt},
      {"mvhd shorter than 20 bytes", box("moov", mvhd_short), std::nullopt},
      {"v1 shorter than 32 bytes", box("moov", v1_short), std::nullopt},
      {"box smaller than its header", be(4, 4) + "free" + box("moov", mvhd_v0(1, 1)), std::nullopt},
      {"64-bit size smaller than its header",
       be(1, 4) + "free" + be(8, 8) + box("moov", mvhd_v0(1, 1)), std::nullopt},
      {"truncated header", std::string("\0\0\0", 3), std::nullopt},
      {"empty", "", std::nullopt},
      {"box past the end", be(1000, 4) + "free" + box("moov", mvhd_v0(1, 1)), std::nullopt},
  };
  for (const ProbeCase& c : cases) {
    const auto got = mp4_of(c.bytes);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.what;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds) << c.what;
    }
  }
}

TEST(WebmDuration, Table) {
  const ProbeCase cases[] = {
      {"8-byte duration", webm(timecode_scale(1000000) + duration8(2500.0)), 2.5},
      {"4-byte duration", webm(duration4(1500.0f)), 1.5},
      {"duration before the scale", webm(duration8(4000.0) + timecode_scale(500000)), 2.0},
      {"scale 0 keeps the default", webm(timecode_scale(0) + duration8(3000.0)), 3.0},
      {"known-size segment", ebml_header() + element(0x18538067, info(duration8(1234.0))), 1.234},
      {"no duration", webm(timecode_scale(1000000)), std::nullopt},
      {"duration 0", webm(duration8(0.0)), std::nullopt},
      {"duration of 2 bytes is ignored", webm(element(0x4489, "\x40\x00")), std::nullopt},
      {"no segment", ebml_header(), std::nullopt},
      {"segment without info", ebml_header() + element(0x18538067, element(0xEC, "")),
       std::nullopt},
      {"zero byte where an id should be", std::string(16, '\0'), std::nullopt},
      {"info cut short", webm(duration8(1.0)).substr(0, 60), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const ProbeCase& c : cases) {
    const auto got = webm_of(c.bytes);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.what;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds) << c.what;
    }
  }
}

// moov sits behind a 2 GiB mdat announced with a 64-bit size; the file is sparse, so reading
// the mdat would take seconds and show up in the byte count.
TEST(ProbeDuration, SkipsA2GiBMdatWithoutReadingIt) {
  TempDir dir;
  const fs::path file = dir.path() / "long.mp4";
  const std::uint64_t mdat_size = (std::uint64_t{2} << 30) + 16;
  const std::string head = ftyp() + be(1, 4) + "mdat" + be(mdat_size, 8);
  const std::string moov = box("moov", mvhd_v1(1000, 7200500));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  const off_t moov_at = static_cast<off_t>(ftyp().size() + mdat_size);
  ASSERT_EQ(::pwrite(fd, moov.data(), moov.size(), moov_at), static_cast<ssize_t>(moov.size()));
  ::close(fd);

  auto source = FileSource::open(file);
  ASSERT_TRUE(source);
  EXPECT_DOUBLE_EQ(mp4_duration(*source).value(), 7200.5);
  EXPECT_LT(source->bytes_read(), 64u * 1024u);
  EXPECT_DOUBLE_EQ(probe_duration(file).value(), 7200.5);
}

TEST(ProbeDuration, ChoosesTheReaderByExtension) {
  TempDir dir;
  const std::string mp4 = ftyp() + box("moov", mvhd_v0(1000, 2000));
  const std::string mkv = webm(duration8(3000.0));
  struct Case {
    const char* name;
    const std::string* bytes;
    std::optional<double> seconds;
  } cases[] = {
      {"a.mp4", &mp4, 2.0},           {"b.MOV", &mp4, 2.0},          {"c.m4v", &mp4, 2.0},
      {"d.webm", &mkv, 3.0},          {"e.mkv", &mkv, 3.0},          {"f.gif", &mp4, std::nullopt},
      {"g.webm", &mp4, std::nullopt}, {"noext", &mp4, std::nullopt},
  };
  for (const Case& c : cases) {
    write_file_atomic(dir.path() / c.name, *c.bytes);
    EXPECT_EQ(probe_duration(dir.path() / c.name), c.seconds) << c.name;
  }
  EXPECT_EQ(probe_duration(dir.path() / "missing.mp4"), std::nullopt);
  EXPECT_EQ(probe_duration(dir.path()), std::nullopt);  // a folder
}

TEST(ProbeDuration, NegativeOrEndlessLengthsGiveNothing) {
  TempDir dir;
  write_file_atomic(dir.path() / "neg.webm", webm(duration8(-5.0)));
  write_file_atomic(dir.path() / "inf.webm", webm(duration8(1.0 / 0.0)));
  EXPECT_EQ(probe_duration(dir.path() / "neg.webm"), std::nullopt);
  EXPECT_EQ(probe_duration(dir.path() / "inf.webm"), std::nullopt);
}

}  // namespace
}  // namespace lirra::media
