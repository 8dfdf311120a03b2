#include "audio/mf_pcm.h"

#include <gtest/gtest.h>

#include <deque>

#include "audio/audio_fixtures.h"
#include "base/error.h"

namespace lirra {
namespace {

using mf_pcm::StreamRead;

// Replays a scripted sequence of reads; past its end it reports the end of the stream.
std::string collect_from(std::deque<StreamRead> script, int* reads_made = nullptr) {
  int reads = 0;
  std::string out = mf_pcm::collect([&] {
    ++reads;
    if (script.empty()) return StreamRead{true, std::nullopt};
    StreamRead next = script.front();
    script.pop_front();
    return next;
  });
  if (reads_made) *reads_made = reads;
  return out;
}

std::deque<StreamRead> empties(int n) {
  return std::deque<StreamRead>(n, StreamRead{});
}

TEST(MfPcm, EmptyReadsAreToleratedUpToTheLimit) {
  auto up_to_limit = empties(mf_pcm::MAX_EMPTY_READS);
  up_to_limit.push_front({false, "ab"});
  up_to_limit.push_back({false, "cd"});
  EXPECT_EQ(collect_from(up_to_limit), "abcd");

  auto one_more = empties(mf_pcm::MAX_EMPTY_READS + 1);
  one_more.push_front({false, "ab"});
  one_more.push_back({false, "cd"});
  int reads = 0;
  EXPECT_EQ(collect_from(one_more, &reads), "ab");
  EXPECT_EQ(reads, 1 + mf_pcm::MAX_EMPTY_READS + 1);

  // Data delivered together with the end flag is not used; a sample resets the count.
  std::deque<StreamRead> ends{{false, "x"}, {true, std::string("lost")}, {false, "never"}};
  EXPECT_EQ(collect_from(ends), "x");
  auto reset = empties(40);
  reset.push_back({false, "1"});
  for (auto& e : empties(40)) reset.push_back(e);
  reset.push_back({false, "2"});
  EXPECT_EQ(collect_from(reset), "12");
}

TEST(MfPcm, DepthsAndChannelAveraging) {
  struct Case {
    const char* label;
    std::string bytes;
    int bits;
    int channels;
    std::vector<float> expected;
  };
  std::string three_channels;
  for (int i = 0; i < 10; ++i)
    testing::put_le(three_channels, static_cast<std::uint32_t>(i * 3276), 2);
  const std::vector<Case> cases{
      {"16-bit",
       [] {
         std::string b;
         testing::put_le(b, 0x8000, 2);
         testing::put_le(b, 16384, 2);
         return b;
       }(),
       16,
       1,
       {-1.0f, 0.5f}},
      {"32-bit",
       [] {
         std::string b;
         testing::put_le(b, 0x40000000, 4);
         testing::put_le(b, 0x80000000u, 4);
         return b;
       }(),
       32,
       1,
       {0.5f, -1.0f}},
      {"8-bit unsigned", std::string("\xC0\x40\x80", 3), 8, 1, {0.5f, -0.5f, 0.0f}},
      {"stereo mean", std::string("\xC0\x40\xFF\xFF", 4), 8, 2, {0.0f, 127.0f / 128.0f}},
      // 10 samples over 3 channels: three frames, the tenth sample dropped.
      {"3 channels, 10 samples",
       three_channels,
       16,
       3,
       {3276.0f / 32768.0f, 4 * 3276.0f / 32768.0f, 7 * 3276.0f / 32768.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const AudioClip clip = mf_pcm::to_clip(c.bytes, c.bits, c.channels, 44100);
    EXPECT_EQ(clip.sample_rate, 44100);
    ASSERT_EQ(clip.samples.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_FLOAT_EQ(clip.samples[i], c.expected[i]);
  }
}

TEST(MfPcm, RefusesNoAudioAndOtherDepths) {
  const auto message = [](std::string_view bytes, int bits) {
    try {
      mf_pcm::to_clip(bytes, bits, 1, 48000);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("", 16), "Media Foundation produced no audio");
  EXPECT_EQ(message("abcdef", 24), "unexpected PCM bit depth 24");
}

}  // namespace
}  // namespace lirra
