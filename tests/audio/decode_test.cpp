#include "audio/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "audio/audio_fixtures.h"
#include "base/error.h"
#include "base/files.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::make_wav;

constexpr const char* MESSAGE_TAIL =
    ". The file may be corrupt or not an audio file. Try a different clip (WAV, MP3, M4A, FLAC, "
    "OGG, OPUS and WMA all work).";

std::string chain_message(const std::string& name) {
  return "Couldn't read audio from " + name + MESSAGE_TAIL;
}

std::string raw_samples(const std::vector<std::uint32_t>& values, int bytes_each) {
  std::string out;
  for (const auto v : values) testing::put_le(out, v, bytes_each);
  return out;
}

std::uint32_t float_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Either a clip with audio in it or the chain's own message: never another error, never a
// crash.
void expect_decodes_or_fails_cleanly(const fs::path& path) {
  try {
    const AudioClip clip = load_mono(path);
    EXPECT_GT(clip.sample_rate, 0) << path;
    EXPECT_FALSE(clip.samples.empty()) << path;
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), chain_message(path.filename().string())) << path;
  }
}

// ---- Every common format, encoded by ffmpeg at test time ----------------------------------

struct Format {
  const char* label;
  const char* file;
  std::vector<std::string> codec;
  int rate;
  int channels;
};

const std::vector<Format>& formats() {
  static const std::vector<Format> table{
      {"wav 16-bit stereo", "s16.wav", {"-c:a", "pcm_s16le"}, 44100, 2},
      {"wav 24-bit", "s24.wav", {"-c:a", "pcm_s24le"}, 48000, 1},
      {"wav 8-bit", "u8.wav", {"-c:a", "pcm_u8"}, 22050, 1},
      {"wav float", "f32.wav", {"-c:a", "pcm_f32le"}, 32000, 2},
      {"mp3", "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2},
      {"m4a aac", "tone.m4a", {"-c:a", "aac"}, 44100, 2},
      {"flac 5.1", "tone.flac", {"-c:a", "flac"}, 48000, 6},
      {"ogg vorbis", "tone.ogg", {"-c:a", "libvorbis"}, 44100, 2},
      {"opus", "tone.opus", {"-c:a", "libopus"}, 48000, 2},
      {"wma", "tone.wma", {"-c:a", "wmav2"}, 44100, 2},
      {"aiff", "tone.aiff", {"-c:a", "pcm_s16be"}, 16000, 1},
      {"aac stream named mp3", "adts.mp3", {"-c:a", "aac", "-f", "adts"}, 44100, 2},
      {"mp4 named mp3", "mp4.mp3", {"-c:a", "aac", "-f", "mp4"}, 24000, 1},
      {"non-ascii name", "tóne ✓.flac", {"-c:a", "flac"}, 44100, 1},
  };
  return table;
}

class DecodeFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("lirra_decode_");
    for (const Format& f : formats()) {
      auto args = testing::sine_input(f.rate, f.channels, SECONDS);
      args.insert(args.end(), f.codec.begin(), f.codec.end());
      made_ = testing::cached_fixture(FIXTURES, f.file, args).has_value() && made_;
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "ffmpeg could not make the fixtures";
  }
  static fs::path path_of(const Format& f) { return FIXTURES / f.file; }

  static constexpr double SECONDS = 2.0;
  static inline const fs::path FIXTURES = fs::path(LIRRA_TEST_BIN_DIR) / "decode_fixtures";
  static inline std::unique_ptr<TempDir> dir_;  // for damaged copies
  static inline bool made_ = true;
};

TEST_F(DecodeFormats, EveryFormatGivesTheToneAtItsOwnRate) {
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.label);
    const AudioClip clip = load_mono(path_of(f));
    EXPECT_EQ(clip.sample_rate, f.rate);
    EXPECT_NEAR(clip.duration_s(), SECONDS, 0.1);
    // The middle half, away from codec padding and fades: a 440 Hz sine at amplitude 0.5.
    const std::size_t n = clip.samples.size();
    ASSERT_GT(n, 100u);
    EXPECT_NEAR(testing::rms(clip.samples, n / 4, 3 * n / 4), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(testing::crossing_frequency(clip.samples, n / 4, 3 * n / 4, clip.sample_rate),
                440.0, 6.0);
  }
}

TEST_F(DecodeFormats, TruncatedFilesKeepWhatCanBeRead) {
  for (const char* file :
       {"tone.mp3", "tone.flac", "tone.opus", "tone.wma", "adts.mp3", "s16.wav"}) {
    SCOPED_TRACE(file);
    const auto bytes = read_file(FIXTURES / file).value();
    const fs::path cut = dir_->path() / (std::string("cut_") + file);
    write_file_atomic(cut, std::string_view(bytes).substr(0, bytes.size() / 2));
    const AudioClip clip = load_mono(cut);
    EXPECT_GT(clip.duration_s(), 0.3 * SECONDS);
    EXPECT_LT(clip.duration_s(), 0.7 * SECONDS);
  }
}

TEST_F(DecodeFormats, DamagedFilesNeverCrash) {
  std::mt19937 rng(1234);
  for (const Format& f : formats()) {
    const auto bytes = read_file(path_of(f)).value();
    for (int variant = 0; variant < 12; ++variant) {
      std::string damaged = bytes;
      if (variant % 3 == 0) {
        damaged.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng));
      }
      std::uniform_int_distribution<std::size_t> at(0, damaged.empty() ? 0 : damaged.size() - 1);
      const int flips = variant < 6 ? 8 : 200;
      for (int i = 0; i < flips && !damaged.empty(); ++i) {
        damaged[at(rng)] = static_cast<char>(rng());
      }
      const fs::path path = dir_->path() / ("damaged_" + std::to_string(variant) + "_" + f.file);
      write_file_atomic(path, damaged);
      expect_decodes_or_fails_cleanly(path);
    }
  }
}

TEST_F(DecodeFormats, PlaylistsNeverOpenOtherFiles) {
  // A media file that names other files or URLs must not make the decoder read them.
  const std::string target = (FIXTURES / "tone.mp3").string();
  const std::vector<std::pair<std::string, std::string>> playlists{
      {"playlist.m3u8",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2.0,\n" + target + "\n#EXT-X-ENDLIST\n"},
      {"hls.mp3",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2.0,\nfile:" + target + "\n#EXT-X-ENDLIST\n"},
      {"list.ffconcat", "ffconcat version 1.0\nfile '" + target + "'\n"},
  };
  for (const auto& [name, text] : playlists) {
    SCOPED_TRACE(name);
    const fs::path path = dir_->path() / name;
    write_file_atomic(path, text);
    try {
      const AudioClip clip = load_mono(path);
      ADD_FAILURE() << "decoded " << clip.samples.size() << " samples through the playlist";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), chain_message(name));
    }
  }
}

// ---- Exact sample values from hand-built WAVs ----------------------------------------------

TEST(Decode, WavWidthsAndChannelMeans) {
  struct Case {
    const char* label;
    int format_tag;
    int channels;
    int bits;
    std::string data;
    std::vector<float> expected;
  };
  const std::vector<Case> cases{
      {"16-bit stereo mean", 1, 2, 16, raw_samples({16384, 0, 0xC000, 0xC000}, 2), {0.25f, -0.5f}},
      {"24-bit", 1, 1, 24, raw_samples({0x400000, 0xC00000, 0}, 3), {0.5f, -0.5f, 0.0f}},
      {"8-bit unsigned", 1, 1, 8, raw_samples({192, 64, 128}, 1), {0.5f, -0.5f, 0.0f}},
      {"32-bit float stereo",
       3,
       2,
       32,
       raw_samples({float_bits(0.5f), float_bits(-0.25f), float_bits(1.0f), float_bits(1.0f)}, 4),
       {0.125f, 1.0f}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = dir.path() / "clip.wav";
    write_file_atomic(path, make_wav(c.format_tag, c.channels, 22050, c.bits, c.data));
    const AudioClip clip = load_mono(path);
    EXPECT_EQ(clip.sample_rate, 22050);
    ASSERT_EQ(clip.samples.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_FLOAT_EQ(clip.samples[i], c.expected[i]) << "sample " << i;
    }
  }
}

TEST(Decode, NotAudioGivesTheMessageWithTheBaseNameAndACause) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  const fs::path text = dir.path() / "sub" / "notes.wav";
  write_file_atomic(text, "shopping list: milk, eggs, a better microphone\n");
  const fs::path missing = dir.path() / "gone.mp3";
  for (const fs::path& path : {text, missing}) {
    try {
      load_mono(path);
      ADD_FAILURE() << "decoded " << path;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), chain_message(path.filename().string()));
      const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
      ASSERT_NE(nested, nullptr);
      EXPECT_NE(nested->nested_ptr(), nullptr);
    }
  }
}

TEST(Decode, HostileWavHeadersDecodeOrFailCleanly) {
  const std::string frames = raw_samples({8192, 8192, 8192, 8192}, 2);
  struct Case {
    const char* label;
    std::string bytes;
  };
  const std::vector<Case> cases{
      {"zero-length data", make_wav(1, 1, 16000, 16, "")},
      {"data length beyond the file", make_wav(1, 1, 16000, 16, frames, 0x7FFFFFF0u)},
      {"data length 0xFFFFFFFF", make_wav(1, 1, 16000, 16, frames, 0xFFFFFFFFu)},
      {"odd data length", make_wav(1, 1, 16000, 16, frames + "x")},
      {"zero channels", make_wav(1, 0, 16000, 16, frames)},
      {"65535 channels", make_wav(1, 65535, 16000, 16, frames)},
      {"zero rate", make_wav(1, 1, 0, 16, frames)},
      {"huge rate", make_wav(1, 1, 0x7FFFFFFF, 16, frames)},
      {"zero bits", make_wav(1, 1, 16000, 0, frames)},
      {"7 bits", make_wav(1, 1, 16000, 7, frames)},
      {"float tag with 16 bits", make_wav(3, 1, 16000, 16, frames)},
      {"unknown format tag", make_wav(0x1234, 1, 16000, 16, frames)},
      {"header only", make_wav(1, 1, 16000, 16, frames).substr(0, 40)},
      {"riff tag only", "RIFF"},
      {"empty file", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = dir.path() / "hostile.wav";
    write_file_atomic(path, c.bytes);
    expect_decodes_or_fails_cleanly(path);
  }
  // A header that overstates its data still gives the samples that are there.
  const fs::path lying = dir.path() / "lying.wav";
  write_file_atomic(lying, make_wav(1, 1, 16000, 16, frames, 0x7FFFFFF0u));
  const AudioClip clip = load_mono(lying);
  ASSERT_EQ(clip.samples.size(), 4u);
  EXPECT_FLOAT_EQ(clip.samples[0], 0.25f);
}

// ---- Clip preparation ------------------------------------------------------------------------

std::vector<float> sine(double seconds, int rate, float amplitude) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / rate));
  }
  return s;
}

TEST(Prepare, ReferenceIsTrimmedNormalisedAndKeepsItsRate) {
  struct Case {
    double seconds;
    double max_seconds;
    std::size_t expected;
  };
  const Case cases[] = {{12.0, 10.0, 441000}, {9.0, 10.0, 396900}, {12.0, 0.0, 529200}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds << " s, max " << c.max_seconds);
    const fs::path in = save_wav(dir.path() / "in.wav", sine(c.seconds, 44100, 0.02f), 44100);
    const fs::path out = dir.path() / "out.ref.wav";
    EXPECT_EQ(prepare_reference(in, out, c.max_seconds), out);
    const AudioClip clip = decode_wav_pcm16(read_file(out).value());
    EXPECT_EQ(clip.sample_rate, 44100);
    EXPECT_EQ(clip.samples.size(), c.expected);
    EXPECT_NEAR(testing::rms(clip.samples, 0, clip.samples.size()), 0.12, 0.001);
  }
}

TEST(Prepare, SoundKeepsFullLengthAndNothingIsWrittenOnFailure) {
  TempDir dir;
  const fs::path in = save_wav(dir.path() / "long.wav", sine(14.0, 24000, 0.9f), 24000);
  const fs::path out = dir.path() / "out.wav";
  EXPECT_EQ(prepare_sound(in, out), out);
  const AudioClip clip = decode_wav_pcm16(read_file(out).value());
  EXPECT_EQ(clip.samples.size(), 14u * 24000u);
  EXPECT_NEAR(testing::rms(clip.samples, 0, clip.samples.size()), 0.12, 0.001);

  const fs::path junk = dir.path() / "junk.mp3";
  write_file_atomic(junk, std::string(5000, 'j'));
  EXPECT_THROW(prepare_sound(junk, dir.path() / "a.wav"), Error);
  EXPECT_THROW(prepare_reference(junk, dir.path() / "b.wav"), Error);
  EXPECT_FALSE(fs::exists(dir.path() / "a.wav"));
  EXPECT_FALSE(fs::exists(dir.path() / "b.wav"));
  // A folder that does not exist: the write's own error reaches the caller.
  EXPECT_THROW(prepare_sound(in, dir.path() / "no" / "such" / "x.wav"), std::system_error);
}

}  // namespace
}  // namespace lirra
