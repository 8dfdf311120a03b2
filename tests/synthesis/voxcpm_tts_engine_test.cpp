#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "audio/wav.h"
#include "base/files.h"
#include "base/process.h"
#include "engine_test_support.h"
#include "gguf.h"

// Our voxcpm_tts, run as the engines run it.
namespace lirra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class VoxcpmTtsProgram : public ::testing::Test {
 protected:
  ProcessResult run(const std::string& text, const fs::path& out,
                    const std::optional<fs::path>& ref = std::nullopt,
                    const fs::path& model = testing::local_model(),
                    const std::vector<std::string>& extra = {}) const {
    ProcessSpec spec;
    spec.program = testing::voxcpm_tts_path();
    spec.args = {"--model-path",
                 model.string(),
                 "--text",
                 text,
                 "--output",
                 out.string(),
                 "--backend",
                 "cpu",
                 "--inference-timesteps",
                 "10",
                 "--cfg-value",
                 "2.0",
                 "--retry-badcase"};
    if (ref) spec.args.insert(spec.args.end(), {"--reference-audio", ref->string()});
    spec.args.insert(spec.args.end(), extra.begin(), extra.end());
    return run_process(spec, std::chrono::seconds(60));
  }
  fs::path out(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_{"lirra_voxcpm_tts_"};
};

TEST_F(VoxcpmTtsProgram, WritesA48kHz16BitMonoWav) {
  const auto r = run("Hello, this is the stand-in speaking.", out("a.wav"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto bytes = read_file(out("a.wav"));
  ASSERT_TRUE(bytes);
  const auto wav = parse_wav(*bytes);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format_tag, 1);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->bits_per_sample, 16);
  EXPECT_EQ(wav->sample_rate, 48000);
  EXPECT_GT(wav->data.size(), 48000u * 2);  // more than a second of speech
}

TEST_F(VoxcpmTtsProgram, UnusableModelFilesExitWith2AndOneLine) {
  const std::string good = *read_file(testing::local_model());
  std::string future = good;
  future[4] = 99;  // version 99
  std::string no_arch = good;
  no_arch.replace(no_arch.find("general.architecture"), 7, "generic");
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file at all
    const char* reason;
  } cases[] = {
      {"missing", std::nullopt, "cannot open model file"},
      {"empty", std::string(), "not a GGUF model file"},
      {"text", std::string("just some text that is long enough"), "not a GGUF model file"},
      {"header only", good.substr(0, 40), "truncated GGUF file"},
      {"cut in the tensor data", good.substr(0, good.size() - 16), "truncated GGUF file"},
      {"future version", future, "unsupported GGUF version 99"},
      {"no architecture", no_arch, "lacks general.architecture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path model = out(std::string(c.name) + ".gguf");
    if (c.bytes) write_file_atomic(model, *c.bytes);
    const auto r = run("Hello", out("never.wav"), std::nullopt, model);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, StartsWith("voxcpm_tts: "));
    EXPECT_THAT(r.err, HasSubstr(c.reason));
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(fs::exists(out("never.wav")));
  }
}

// The model check reads untrusted bytes: damaged headers end in a GgufError, never in anything
// else (a crash, a huge allocation, another exception).
TEST(GgufReader, DamagedFilesEndInAGgufErrorOrACleanRead) {
  const std::string good = *read_file(testing::local_model());
  const TempDir dir;
  const fs::path file = dir.path() / "damaged.gguf";
  std::mt19937 rng(20261215);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      const size_t at = rng() % bytes.size();
      // Mostly small header fields: lengths, counts, types.
      bytes[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng() % 256);
    }
    if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
    write_file_atomic(file, bytes);
    try {
      voxcpm::read_gguf(file);
    } catch (const voxcpm::GgufError&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 1000);
  EXPECT_NO_THROW(voxcpm::read_gguf(testing::local_model()));
}

TEST_F(VoxcpmTtsProgram, TheSameReferenceSoundsTheSameAndOtherReferencesDiffer) {
  std::set<std::string> outputs;
  for (const char* preset : {"male1", "male1", "male2", "female1", "female2"}) {
    const auto r = run("Steady voice.", out("ref.wav"), testing::preset_clip(preset));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    outputs.insert(*read_file(out("ref.wav")));
  }
  EXPECT_EQ(outputs.size(), 4u);  // the two male1 runs are identical, every preset distinct
}

TEST_F(VoxcpmTtsProgram, NoReferenceGivesANewSpeakerPerRun) {
  std::set<std::string> voices;
  for (int i = 0; i < 3; ++i) {
    const auto r = run("Who is speaking?", out("random.wav"), std::nullopt, testing::local_model(),
                       {"--verbose"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("(random speaker)"));
    voices.insert(*read_file(out("random.wav")));
  }
  EXPECT_GE(voices.size(), 2u);
}

TEST_F(VoxcpmTtsProgram, FinnishLettersPickTheFinnishVoice) {
  const struct {
    const char* text;
    const char* voice;
  } cases[] = {
      {"Hyvää huomenta kaikille", "voice fi+"},
      {"Tämä on testi", "voice fi+"},
      {"\xC3\x85land", "voice fi+"},  // Å
      {"Moi kaikki! Tervetuloa striimiin.", "voice en+"},
      {"Good evening, chat", "voice en+"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, out("lang.wav"), testing::preset_clip("female1"),
                       testing::local_model(), {"--verbose"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.voice)) << c.text;
  }
}

TEST_F(VoxcpmTtsProgram, PresetClipsAreClonedByAVoiceOfTheirGender) {
  for (const char* preset : {"male1", "male2", "female1", "female2"}) {
    const auto r = run("Hello everyone", out("p.wav"), testing::preset_clip(preset),
                       testing::local_model(), {"--verbose"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const bool female = std::strncmp(preset, "female", 6) == 0;
    EXPECT_THAT(r.out, HasSubstr(female ? "voice en+f" : "voice en+m")) << preset << "\n" << r.out;
  }
}

TEST_F(VoxcpmTtsProgram, BadArgumentsAndReferencesFailWithAReason) {
  ProcessSpec spec;
  spec.program = testing::voxcpm_tts_path();
  spec.args = {"--model-path", testing::local_model().string(), "--text", "Hi"};
  auto r = run_process(spec, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, HasSubstr("missing --output"));

  r = run("Hi", out("x.wav"), std::nullopt, testing::local_model(), {"--frobnicate"});
  EXPECT_EQ(r.exit_code, 2);

  const struct {
    const char* option;
    const char* value;
    const char* reason;
  } numbers[] = {
      {"--inference-timesteps", "0", "--inference-timesteps must be a positive integer"},
      {"--inference-timesteps", "-3", "--inference-timesteps must be a positive integer"},
      {"--inference-timesteps", "2.5", "--inference-timesteps must be a positive integer"},
      {"--inference-timesteps", "ten", "--inference-timesteps must be a positive integer"},
      {"--inference-timesteps", "99999999999", "--inference-timesteps must be a positive integer"},
      {"--cfg-value", "0", "--cfg-value must be a positive number"},
      {"--cfg-value", "-1.5", "--cfg-value must be a positive number"},
      {"--cfg-value", "2x", "--cfg-value must be a positive number"},
      {"--cfg-value", "1e999", "--cfg-value must be a positive number"},
  };
  for (const auto& n : numbers) {
    r = run("Hi", out("x.wav"), std::nullopt, testing::local_model(), {n.option, n.value});
    EXPECT_EQ(r.exit_code, 2) << n.option << " " << n.value;
    EXPECT_THAT(r.err, HasSubstr(n.reason)) << n.value;
  }
  EXPECT_FALSE(fs::exists(out("x.wav")));

  write_file_atomic(out("not-audio.wav"), "plain text");
  r = run("Hi", out("x.wav"), out("not-audio.wav"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("reference audio is not a WAV file"));
  EXPECT_FALSE(fs::exists(out("x.wav")));
}

TEST_F(VoxcpmTtsProgram, HelpDocumentsTheTestSwitches) {
  ProcessSpec spec;
  spec.program = testing::voxcpm_tts_path();
  spec.args = {"--help"};
  const auto r = run_process(spec, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 0);
  for (const char* name : {"VOXCPM_TTS_TEST_FAIL", "VOXCPM_TTS_TEST_HANG",
                           "VOXCPM_TTS_TEST_NO_OUTPUT", "VOXCPM_TTS_TEST_ONLY_AUTO"}) {
    EXPECT_THAT(r.out, HasSubstr(name));
  }
}

}  // namespace
}  // namespace lirra
