#include "audio/clip_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace lirra::sound {
namespace {

// Everything the feed hands out for a format, read in chunks of `chunk` bytes.
std::vector<std::byte> drain(ClipFeed& feed, size_t chunk = 4096) {
  std::vector<std::byte> all;
  std::vector<std::byte> buffer(chunk);
  for (size_t n; (n = feed.read(buffer)) > 0;)
    all.insert(all.end(), buffer.begin(), buffer.begin() + n);
  return all;
}

template <class T>
std::vector<T> as(const std::vector<std::byte>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

TEST(ClipFeed, ConvertsToEverySampleTypeWithTheWavWritersFullScale) {
  const std::vector<float> clip{1.0f, -1.0f, 0.5f, -0.5f, 1.5f, 0.0f};
  struct Case {
    SampleType type;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {SampleType::F32, {1.0, -1.0, 0.5, -0.5, 1.0, 0.0}},
      {SampleType::S16, {32767, -32767, 16383, -16383, 32767, 0}},
      {SampleType::S32,
       {2147483647.0, -2147483647.0, 1073741823.0, -1073741823.0, 2147483647.0, 0}},
      {SampleType::U8, {255, 1, 191, 65, 255, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ClipFeed feed(clip, 16000, 1.0);
    feed.set_format({16000, 1, c.type});
    const auto bytes = drain(feed);
    std::vector<double> got;
    switch (c.type) {
      case SampleType::F32:
        for (float v : as<float>(bytes)) got.push_back(v);
        break;
      case SampleType::S16:
        for (auto v : as<std::int16_t>(bytes)) got.push_back(v);
        break;
      case SampleType::S32:
        for (auto v : as<std::int32_t>(bytes)) got.push_back(v);
        break;
      case SampleType::U8:
        for (auto v : as<std::uint8_t>(bytes)) got.push_back(v);
        break;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(feed.at_end());
  }
}

TEST(ClipFeed, GainIsBakedInAndClippedNeverWrapped) {
  ClipFeed feed(std::vector<float>{0.25f, -0.75f, 0.5f}, 8000, 2.0);
  feed.set_format({8000, 1, SampleType::S16});
  EXPECT_EQ(as<std::int16_t>(drain(feed)), (std::vector<std::int16_t>{16383, -32767, 32767}));
}

TEST(ClipFeed, EveryChannelGetsTheMonoSampleAndOnlyWholeFramesAreHandedOut) {
  ClipFeed feed(std::vector<float>{0.5f, -0.5f, 0.25f}, 8000, 1.0);
  feed.set_format({8000, 2, SampleType::S16});
  std::vector<std::byte> seven(7);  // one frame and three bytes of room
  EXPECT_EQ(feed.read(seven), 4u);
  EXPECT_EQ(as<std::int16_t>(std::vector<std::byte>(seven.begin(), seven.begin() + 4)),
            (std::vector<std::int16_t>{16383, 16383}));
  EXPECT_EQ(as<std::int16_t>(drain(feed)), (std::vector<std::int16_t>{-16383, -16383, 8191, 8191}));
}

double rms(const std::vector<float>& v, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(to - from));
}

std::vector<float> sine(double hz, int rate, double seconds) {
  std::vector<float> out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i) out[i] = float(0.5 * std::sin(2 * M_PI * hz * i / rate));
  return out;
}

// A device that refuses the clip's rate gets it resampled: the length in seconds stays, a tone
// the new rate can carry keeps its loudness, one above its Nyquist rate does not fold back loud.
TEST(ClipFeed, ResamplesToTheDeviceRateKeepingLengthAndLoudness) {
  struct Case {
    int from, to;
    double hz;
    double min_rms, max_rms;
  };
  const Case cases[] = {
      {24000, 48000, 440, 0.33, 0.38},     // up: interpolated
      {768000, 48000, 440, 0.33, 0.38},    // down: averaged
      {768000, 48000, 100000, 0.0, 0.05},  // above the new Nyquist rate: mostly gone
      {44100, 44100, 440, 0.35, 0.36},     // same rate: untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " at " +
                 std::to_string(c.hz));
    ClipFeed feed(sine(c.hz, c.from, 1.0), c.from, 1.0);
    feed.set_format({c.to, 1, SampleType::F32});
    const auto out = as<float>(drain(feed, 1000));
    EXPECT_NEAR(double(out.size()), double(c.to), 2.0);
    const double level = rms(out, out.size() / 10, out.size() * 9 / 10);
    EXPECT_GE(level, c.min_rms);
    EXPECT_LE(level, c.max_rms);
  }
}

// After a device is lost the clip goes on elsewhere, in that device's format, from where it was.
TEST(ClipFeed, ANewFormatGoesOnFromThePositionReached) {
  std::vector<float> ramp(1000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 1000.0f;
  ClipFeed feed(ramp, 1000, 1.0);
  feed.set_format({1000, 1, SampleType::F32});
  std::vector<std::byte> quarter(250 * sizeof(float));
  ASSERT_EQ(feed.read(quarter), quarter.size());
  EXPECT_DOUBLE_EQ(feed.position_s(), 0.25);
  feed.set_format({2000, 2, SampleType::F32});
  const auto rest = as<float>(drain(feed));
  ASSERT_EQ(rest.size(), 2u * 1500u);
  EXPECT_FLOAT_EQ(rest[0], 0.25f);
  EXPECT_FLOAT_EQ(rest[2], 0.2505f);  // half way to the next source sample
}

TEST(ClipFeed, NoRateOrNoSamplesIsAnEmptyFeed) {
  for (const int rate : {0, -48000}) {
    ClipFeed feed(std::vector<float>{0.5f, 0.5f}, rate, 1.0);
    EXPECT_EQ(feed.frames(), 0u);
    EXPECT_TRUE(feed.at_end());
    EXPECT_TRUE(drain(feed).empty());
  }
  ClipFeed empty(std::vector<float>{}, 48000, 1.0);
  EXPECT_TRUE(drain(empty).empty());
  EXPECT_EQ(empty.duration_s(), 0.0);
}

}  // namespace
}  // namespace lirra::sound
