#include "audio/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/error.h"
#include "base/files.h"

namespace lirra {
namespace {

TEST(Wav, Int16ConversionTable) {
  const std::vector<float> in{1.0f, -1.0f, 1.5f, -1.5f, 0.5f, -0.5f, 0.0f};
  const std::vector<int16_t> expected{32767, -32767, 32767, -32767, 16383, -16383, 0};
  EXPECT_EQ(_to_int16(in), expected);
  // A buffer that already holds 16-bit values is written unchanged, -32768 included.
  const std::vector<int16_t> raw{-32768, 5};
  const std::string wav = encode_wav_int16(raw, 16000);
  int16_t first;
  std::memcpy(&first, wav.data() + 44, 2);
  EXPECT_EQ(first, -32768);
}

TEST(Wav, HeaderUsesIntegerRateAndEmptyIsValid) {
  TempDir dir;
  const auto path = save_wav(dir.path() / "e.wav", {}, 48000.7);
  const std::string bytes = read_file(path).value();
  ASSERT_EQ(bytes.size(), 44u);
  const auto layout = parse_wav(bytes).value();
  EXPECT_EQ(layout.sample_rate, 48000);
  EXPECT_EQ(layout.channels, 1);
  EXPECT_EQ(layout.bits_per_sample, 16);
  EXPECT_TRUE(layout.data.empty());
}

TEST(Wav, EncodeWithUnitGainEqualsSavedFile) {
  TempDir dir;
  const std::vector<float> s{0.1f, -0.2f, 0.3f};
  save_wav(dir.path() / "a.wav", s, 24000);
  EXPECT_EQ(read_file(dir.path() / "a.wav").value(), encode_wav(s, 24000, 1.0));
}

TEST(Wav, RoundTripWithinOneStep) {
  std::vector<float> s(1000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.9f;
  const auto clip = decode_wav_pcm16(encode_wav(s, 48000));
  ASSERT_EQ(clip.samples.size(), s.size());
  EXPECT_EQ(clip.sample_rate, 48000);
  for (size_t i = 0; i < s.size(); ++i)
    EXPECT_NEAR(clip.samples[i], s[i], 2.0 / 32767);  // truncation plus the 32767/32768 scale
}

// Every 16-bit value decodes to exactly value / 32768, mono or not, from bytes or a parsed
// layout; a trailing odd byte is dropped.
TEST(Wav, EverySixteenBitValueDecodesExactly) {
  std::vector<int16_t> all;
  for (int v = -32768; v <= 32767; ++v) all.push_back(static_cast<int16_t>(v));
  std::string wav = encode_wav_int16(all, 16000);
  wav.push_back('\x7f');
  const uint32_t odd_length = static_cast<uint32_t>(all.size() * 2 + 1);
  std::memcpy(wav.data() + 40, &odd_length, 4);  // the data chunk ends half-way into a sample
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    wav[22] = static_cast<char>(channels);
    const auto layout = parse_wav(wav);
    ASSERT_TRUE(layout.has_value());
    for (const AudioClip& clip : {decode_wav_pcm16(wav), decode_wav_pcm16(*layout)}) {
      EXPECT_EQ(clip.sample_rate, 16000);
      ASSERT_EQ(clip.samples.size(), all.size() / static_cast<size_t>(channels));
      for (size_t i = 0; i < clip.samples.size(); ++i) {
        float expected = 0.0f;
        for (int c = 0; c < channels; ++c) {
          expected += static_cast<float>(all[i * static_cast<size_t>(channels) + c]) / 32768.0f;
        }
        if (channels > 1) expected /= static_cast<float>(channels);
        ASSERT_EQ(clip.samples[i], expected) << i;
      }
    }
  }
}

TEST(Wav, OtherWidthIsRefused) {
  std::string wav = encode_wav(std::vector<float>{0.0f}, 8000);
  wav[34] = 8;  // bits per sample
  try {
    decode_wav_pcm16(wav);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unexpected WAV sample width 8-bit (expected 16-bit PCM)");
  }
}

TEST(Wav, RatesOfZeroOrLessAreRefused) {
  for (const std::uint32_t rate : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    std::string wav = encode_wav(std::vector<float>{0.0f, 0.5f}, 8000);
    std::memcpy(wav.data() + 24, &rate, 4);
    EXPECT_THROW(decode_wav_pcm16(wav), Error) << rate;
  }
}

TEST(Normalize, Table) {
  struct Case {
    std::vector<float> in;
    float expect_peak;
    double expect_rms;
  };
  // RMS 0.06, peak 0.3: doubled.
  std::vector<float> a{0.3f, -0.3f};
  for (int i = 0; i < 48; ++i) a.push_back(0.0f);
  std::vector<float> zeros(100, 0.0f);
  const auto doubled = normalize(a);
  const auto z = normalize(zeros);
  EXPECT_EQ(z, zeros);
  EXPECT_NEAR(doubled[0], 0.6f, 1e-5);
  // RMS 0.01 with a 0.5 peak: scaled by 12 then limited to 0.97.
  std::vector<float> b(2500, 0.0f);
  b[0] = 0.5f;
  const auto limited = normalize(b);
  EXPECT_NEAR(limited[0], 0.97f, 1e-5);
}

TEST(JoinSegments, GapsOnlyBetweenUsableSegments) {
  const std::vector<float> a{0.1f, 0.2f}, b{0.3f};
  const std::vector<std::optional<std::vector<float>>> chunks{a, std::nullopt, std::vector<float>{},
                                                              b};
  const auto joined = join_segments(chunks, 48000);
  ASSERT_EQ(joined.size(), 2u + 5760u + 1u);
  EXPECT_EQ(joined.front(), 0.1f);
  EXPECT_EQ(joined.back(), 0.3f);
  EXPECT_EQ(join_segments(chunks, 48000, -1.0).size(), 3u);
  const std::vector<std::optional<std::vector<float>>> single{a};
  EXPECT_EQ(join_segments(single, 24000), a);
  EXPECT_TRUE(join_segments(std::vector<std::optional<std::vector<float>>>{}, 24000).empty());
}

TEST(ApplyGain, UnitGainKeepsBufferOtherScales) {
  std::vector<float> s{0.5f, -0.5f};
  const float* data = s.data();
  auto same = _apply_gain(std::move(s), 1.0);
  EXPECT_EQ(same.data(), data);
  EXPECT_EQ(_apply_gain(same, 2.0), (std::vector<float>{1.0f, -1.0f}));
}

}  // namespace
}  // namespace lirra
