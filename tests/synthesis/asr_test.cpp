#include "synthesis/asr.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/decode.h"
#include "audio/wav.h"
#include "base/files.h"
#include "base/text.h"
#include "test_env.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// A stand-in for whisper-cli: records its arguments, keeps a copy of the -f input, and writes
// the prepared transcript (if any) to the -of base + ".txt", as whisper-cli -otxt does.
constexpr const char* WHISPER_SCRIPT = R"SH(#!/bin/sh
here="$(dirname "$0")"
printf '%s\n' "$@" > "$here/args"
while [ $# -gt 0 ]; do
  case "$1" in
    -f) input="$2"; shift ;;
    -of) base="$2"; shift ;;
  esac
  shift
done
cp "$input" "$here/input.wav"
if [ -f "$here/transcript" ]; then cp "$here/transcript" "$base.txt"; fi
exit "${FAKE_WHISPER_EXIT:-0}"
)SH";

class Asr : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_dir());
    fs::create_directories(tool_dir());
    const fs::path script = tool_dir() / "whisper-cli";
    testing::write_script(script, WHISPER_SCRIPT);
    write_file_atomic(model(), "not really a model");
  }

  fs::path tmp_dir() const { return dir_.path() / "tmp"; }
  fs::path tool_dir() const { return dir_.path() / "tool"; }
  fs::path model() const { return dir_.path() / "ggml-test.bin"; }

  void set_transcript(std::string_view text) { write_file_atomic(tool_dir() / "transcript", text); }
  std::vector<std::string> recorded_args() const {
    auto lines = split_lines(read_file(tool_dir() / "args").value_or(""));
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  std::vector<fs::path> temp_files() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmp_dir())) found.push_back(e.path());
    return found;
  }
  fs::path clip(const std::string& name, int rate, double seconds) const {
    std::vector<float> s(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 300.0 * i / rate));
    }
    return save_wav(dir_.path() / name, s, rate);
  }

  TempDir dir_;
  testing::ScopedDataHome home_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_dir().string()};
  ScopedEnv bin_{"LIRRA_WHISPER_BIN", (tool_dir() / "whisper-cli").string()};
  ScopedEnv model_{"LIRRA_WHISPER_MODEL", model().string()};
};

TEST_F(Asr, ProgramIsFoundOnlyWhereItBelongs) {
  EXPECT_TRUE(asr::available());
  EXPECT_EQ(asr::find_whisper_bin(), tool_dir() / "whisper-cli");

  // Named but missing, with nothing in bin/whisper/ and whisper-cli on the search path: the
  // search path is not used.
  ASSERT_FALSE(fs::exists(fs::path(LIRRA_TEST_BIN_DIR) / "bin" / "whisper"));
  const ScopedEnv missing("LIRRA_WHISPER_BIN", (dir_.path() / "nope" / "whisper-cli").string());
  const ScopedEnv path("PATH", tool_dir().string() + ":/usr/bin:/bin");
  EXPECT_FALSE(asr::available());
  EXPECT_FALSE(asr::find_whisper_bin().has_value());
  set_transcript("hello");
  EXPECT_FALSE(asr::transcribe(clip("a.wav", 16000, 0.5)).has_value());
  EXPECT_FALSE(fs::exists(tool_dir() / "args")) << "the program on the search path ran";
}

TEST_F(Asr, ExactCommandLine) {
  set_transcript("Hello there.\n");
  const fs::path wav = clip("ref.wav", 44100, 0.5);
  struct Case {
    std::string language;
    std::string expected;
  };
  for (const Case& c : {Case{"", "auto"}, Case{"de", "de"}}) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(asr::transcribe(wav, c.language), "Hello there.");
    const auto args = recorded_args();
    ASSERT_EQ(args.size(), 10u);
    const fs::path input = args[3];
    EXPECT_EQ(input.parent_path(), tmp_dir());
    EXPECT_TRUE(input.filename().string().ends_with(".16k.wav")) << input;
    const std::vector<std::string> expected{"-m",  model().string(), "-f",  input.string(),
                                            "-nt", "-otxt",          "-of", input.string() + ".asr",
                                            "-l",  c.expected};
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(temp_files().empty());
  }
}

TEST_F(Asr, InputIsA16kHzCopyOfTheClip) {
  set_transcript("x");
  // Already 16 kHz: the samples go through unchanged.
  const fs::path at_16k = clip("16k.wav", 16000, 0.37);
  ASSERT_TRUE(asr::transcribe(at_16k));
  EXPECT_EQ(read_file(tool_dir() / "input.wav"), encode_wav(load_mono(at_16k).samples, 16000));

  // 44.1 kHz: N x 16000 / 44100 samples, written at 16 kHz.
  const fs::path at_44k = clip("44k.wav", 44100, 0.5);
  ASSERT_TRUE(asr::transcribe(at_44k));
  const AudioClip sent = decode_wav_pcm16(read_file(tool_dir() / "input.wav").value());
  EXPECT_EQ(sent.sample_rate, 16000);
  EXPECT_EQ(sent.samples.size(), 8000u);
}

TEST_F(Asr, TranscriptFileIsReadLeniently) {
  struct Case {
    const char* label;
    std::string file;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"bom and white space", "\xEF\xBB\xBF  Hello,\n\t world!  \r\n", "Hello, world!"},
      {"unicode spaces",
       "a\xC2\xA0\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       "a b c"},
      {"invalid bytes", "caf\xE9 ok", "caf\xEF\xBF\xBD ok"},
      {"only white space", " \n\t\xE2\x80\x83 \n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  const fs::path wav = clip("ref.wav", 16000, 0.2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    set_transcript(c.file);
    EXPECT_EQ(asr::transcribe(wav), c.expected);
    EXPECT_EQ(asr::_clean_transcript(c.file), c.expected);
    EXPECT_TRUE(temp_files().empty());
  }
}

TEST_F(Asr, FailuresGiveNothingAndLeaveNoTempFile) {
  const fs::path wav = clip("ref.wav", 22050, 0.2);
  {
    // The program ends without writing a transcript.
    fs::remove(tool_dir() / "transcript");
    const ScopedEnv exit_code("FAKE_WHISPER_EXIT", "3");
    EXPECT_FALSE(asr::transcribe(wav).has_value());
  }
  {
    // A failing exit code does not matter when the text file is there.
    set_transcript("still here");
    const ScopedEnv exit_code("FAKE_WHISPER_EXIT", "1");
    EXPECT_EQ(asr::transcribe(wav), "still here");
  }
  // A clip that cannot be decoded never reaches the program.
  fs::remove(tool_dir() / "args");
  const fs::path junk = dir_.path() / "junk.wav";
  write_file_atomic(junk, "not audio");
  EXPECT_FALSE(asr::transcribe(junk).has_value());
  EXPECT_FALSE(asr::transcribe(dir_.path() / "missing.wav").has_value());
  EXPECT_FALSE(fs::exists(tool_dir() / "args"));
  // A temp folder that does not exist.
  {
    const ScopedEnv tmp("TMPDIR", (dir_.path() / "gone").string());
    EXPECT_FALSE(asr::transcribe(wav).has_value());
  }
  EXPECT_TRUE(temp_files().empty());
}

TEST(AsrResample, LengthRoundsHalfToEvenAndInterpolates) {
  struct Case {
    std::vector<float> in;
    int rate;
    std::vector<float> expected;
  };
  const std::vector<Case> cases{
      {{0, 1, 2, 3}, 32000, {0, 2}},              // 2.0 samples
      {{0, 1, 2}, 32000, {0, 1.5f}},              // 1.5 -> 2
      {{0, 1, 2, 3, 4}, 32000, {0, 2.5f}},        // 2.5 -> 2
      {{7}, 32000, {}},                           // 0.5 -> 0
      {{0, 1}, 8000, {0, 0.5f, 1, 1}},            // past the last sample: the last value
      {{0.25f, -0.25f}, 16000, {0.25f, -0.25f}},  // already 16 kHz
      {{0, 3, 6, 9, 12, 15}, 48000, {0, 9}},      // positions 0 and 3
      {{0, 10, 20, 30, 40, 50, 60}, 24000, {0, 14, 28, 42, 56}},  // 4.67 -> 5; k x 1.4
  };
  for (const Case& c : cases) {
    const auto out = asr::_resample_to_16k(c.in, c.rate);
    ASSERT_EQ(out.size(), c.expected.size()) << c.rate << " Hz, " << c.in.size() << " samples";
    for (std::size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-5) << k;
  }
  EXPECT_EQ(asr::_resample_to_16k(std::vector<float>(441000), 44100).size(), 160000u);
}

}  // namespace
}  // namespace lirra
