#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app_run_support.h"
#include "audio/wav.h"
#include "base/files.h"
#include "base/text.h"

// lirra-cli say, run from the built application folder with the local model.
namespace lirra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class CliSayTest : public ::testing::Test {
 protected:
  CliSayTest() { env_.set("LIRRA_GGUF_PATH", testing::local_model().string()); }

  ProcessResult say(std::vector<std::string> args) const {
    args.insert(args.begin(), "say");
    return testing::run_program(testing::app_dir() / "lirra-cli", args, env_, dir_.path());
  }
  std::vector<fs::path> cache_entries() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data() / "tts_cache", ec))
      found.push_back(e.path());
    return found;
  }
  fs::path data() const { return dir_.path() / "data" / "LirraTTS-Data"; }

  TempDir dir_{"lirra_say_"};
  testing::CleanEnv env_{dir_.path() / "data"};
};

TEST_F(CliSayTest, WritesTheNormalisedClipAndPrintsPathAndLength) {
  const auto r = say({"Hello", "from", "the", "command", "line"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, MatchesRegex("lirra-say\\.wav \\([0-9]+\\.[0-9] s\\)\n"));
  const auto clip = decode_wav_pcm16(read_file(dir_.path() / "lirra-say.wav").value_or(""));
  EXPECT_EQ(clip.sample_rate, 48000);
  // Loudness step: RMS 0.12, unless that would push a peak past 0.97 (a random speaker may).
  double sum = 0;
  float peak = 0;
  for (const float s : clip.samples) {
    sum += s * s;
    peak = std::max(peak, std::fabs(s));
  }
  const double rms = std::sqrt(sum / clip.samples.size());
  EXPECT_LE(peak, 0.971f);
  EXPECT_TRUE(std::fabs(rms - 0.12) < 0.002 || std::fabs(peak - 0.97f) < 0.001f)
      << "rms " << rms << ", peak " << peak;
}

TEST_F(CliSayTest, AVoiceReferenceIsCachedAndReplayed) {
  const std::string ref = testing::preset_clip("male2").string();
  const auto first = say({"Cached line", "--voice-ref", ref, "--out", "one.wav", "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("\"path\": \"one.wav\""));
  ASSERT_EQ(cache_entries().size(), 1u);
  const auto stored = fs::last_write_time(cache_entries()[0]);

  // The voxcpm_tts run would fail now: only the cache can answer.
  env_.set("VOXCPM_TTS_TEST_FAIL", "9");
  const auto second = say({"  Cached line ", "--voice-ref", ref, "--out", "two.wav"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The replay is the stored 16-bit render, normalised again: the same clip to within a few
  // 16-bit steps.
  const auto one = decode_wav_pcm16(read_file(dir_.path() / "one.wav").value_or(""));
  const auto two = decode_wav_pcm16(read_file(dir_.path() / "two.wav").value_or(""));
  ASSERT_EQ(one.samples.size(), two.samples.size());
  float worst = 0;
  for (size_t i = 0; i < one.samples.size(); ++i) {
    worst = std::max(worst, std::fabs(one.samples[i] - two.samples[i]));
  }
  EXPECT_LT(worst, 4.0f / 32768.0f);
  EXPECT_EQ(cache_entries().size(), 1u);
  EXPECT_EQ(fs::last_write_time(cache_entries()[0]), stored);
}

TEST_F(CliSayTest, PlayHandsTheClipToThePlayer) {
  const auto r = [&] {
    env_.set("LIRRA_PLAYER", "/bin/true");
    return say({"Short", "--play", "--out", "played.wav"});
  }();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_.path() / "played.wav"));
}

TEST_F(CliSayTest, FailuresPrintOneLineAndExitNonZero) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* message;
  } cases[] = {
      {"no text", {}, {}, "say needs the text"},
      {"missing reference",
       {"Hi", "--voice-ref", "/no/such/clip.wav"},
       {},
       "voice reference not found"},
      {"unknown backend", {"Hi"}, {{"LIRRA_TTS_BACKEND", "bogus"}}, "unknown TTS backend: 'bogus'"},
      {"render fails with several lines",
       {"Hi"},
       {{"VOXCPM_TTS_TEST_FAIL", "3"}, {"VOXCPM_TTS_TEST_MESSAGE", "first line\nsecond line"}},
       "voxcpm.cpp failed (exit 3): first line second line"},
      {"no player",
       {"Hi", "--play"},
       {{"LIRRA_PLAYER", "/no/such/player"}},
       "nothing to play with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CleanEnv saved = env_;
    for (const auto& [k, v] : c.env) env_.set(k, v);
    const auto r = say(c.args);
    env_ = saved;
    EXPECT_NE(r.exit_code, 0);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
  }
}

}  // namespace
}  // namespace lirra
