#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "engine_test_support.h"
#include "synthesis/vox_cpp_engine.h"

// The per-call engine against the real voxcpm_tts of this build and the local model file.
namespace lirra {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using ::testing::StartsWith;

class VoxCppEngineTest : public ::testing::Test {
 protected:
  // Loads an engine with the given time-outs for `device`, collecting the status lines.
  std::unique_ptr<VoxCppEngine> loaded_engine(const std::string& device,
                                              EngineTimeouts timeouts = {30.0, 30.0}) {
    auto engine = std::make_unique<VoxCppEngine>(timeouts);
    engine->load([this](const std::string& s) { statuses_.push_back(s); }, nullptr, device);
    return engine;
  }
  std::vector<fs::path> leftover_outputs() const {
    return testing::files_with_prefix(env_.temp_dir(), "lirra_voxcpp_");
  }

  testing::NativeEngineEnv env_;
  std::vector<std::string> statuses_;
};

TEST_F(VoxCppEngineTest, LoadWithoutTheProgramFailsWithTheBuildHint) {
  const TempDir empty_path;
  const ScopedEnv path("PATH", empty_path.path().string());
  const ScopedEnv bin("LIRRA_VOXCPM_CPP_BIN", std::nullopt);
  VoxCppEngine engine;
  try {
    engine.load(nullptr, nullptr, "cpu");
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "VoxCPM.cpp binary not found. Build it (see build-voxcpm-cpp.bat), then set "
                 "LIRRA_VOXCPM_CPP_BIN or drop voxcpm_tts.exe in the app's bin/ folder.");
  }
  EXPECT_FALSE(engine.loaded());
}

TEST_F(VoxCppEngineTest, LoadLocatesProgramAndModelAndReportsTheDevice) {
  for (const char* device : {"cpu", "cuda"}) {
    statuses_.clear();
    const auto engine = loaded_engine(device);
    EXPECT_TRUE(engine->loaded());
    EXPECT_EQ(engine->device(), device);
    EXPECT_EQ(engine->program_path(), testing::voxcpm_tts_path());
    EXPECT_EQ(engine->gguf_path(), testing::local_model());
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), std::string(device) == "cpu" ? "Ready on CPU (GGUF, low-memory)."
                                                             : "Ready on CUDA (GGUF, low-memory).");
  }
}

TEST_F(VoxCppEngineTest, CallsAreCheckedBeforeAnyRun) {
  VoxCppEngine idle;
  try {
    idle.synthesize("Hello", std::nullopt);
    ADD_FAILURE() << "unloaded engine synthesized";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "engine not loaded; call load() first");
  }
  const auto engine = loaded_engine("cpu");
  try {
    engine->synthesize(" \t\n ", std::nullopt);
    ADD_FAILURE() << "empty text synthesized";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "nothing to speak: text is empty");
  }
}

TEST_F(VoxCppEngineTest, TheProgramGetsTheTrimmedText) {
  // A stand-in in front of the real program notes the --text it was given.
  const TempDir dir;
  const fs::path seen = dir.path() / "text";
  const fs::path wrapper = dir.path() / "voxcpm_tts";
  testing::write_script(wrapper,
                        "#!/bin/sh\nprev=\nfor a in \"$@\"; do\n"
                        "  [ \"$prev\" = --text ] && printf '%s' \"$a\" > '" +
                            seen.string() + "'\n  prev=$a\ndone\nexec '" +
                            testing::voxcpm_tts_path().string() + "' \"$@\"\n");
  const ScopedEnv bin("LIRRA_VOXCPM_CPP_BIN", wrapper.string());
  const auto engine = loaded_engine("cpu");
  engine->synthesize("  Hello there \n", std::nullopt);
  EXPECT_EQ(read_file(seen), "Hello there");
}

TEST_F(VoxCppEngineTest, CpuRunReturnsThe48kClipAndLeavesNoTempFile) {
  const auto engine = loaded_engine("cpu");
  const AudioClip clip = engine->synthesize("Hello from the per-call engine.", std::nullopt);
  EXPECT_EQ(clip.sample_rate, 48000);
  EXPECT_GT(clip.duration_s(), 0.5);
  EXPECT_EQ(engine->sample_rate(), 48000);
  EXPECT_TRUE(leftover_outputs().empty());
}

TEST_F(VoxCppEngineTest, TheSameReferenceGivesTheSameAudio) {
  const auto engine = loaded_engine("cpu");
  const auto ref = testing::preset_clip("female1");
  const AudioClip a = engine->synthesize("Same voice twice.", ref);
  const AudioClip b = engine->synthesize("Same voice twice.", ref);
  EXPECT_EQ(a.samples, b.samples);
  const AudioClip other = engine->synthesize("Same voice twice.", testing::preset_clip("male2"));
  EXPECT_NE(a.samples, other.samples);
}

// One case of a failing, hanging or silent voxcpm_tts.
struct FallbackCase {
  const char* name;
  std::string device;
  std::vector<std::pair<const char*, std::string>> switches;
  EngineTimeouts timeouts;
  bool renders;               // the utterance still ends in audio
  std::string message_start;  // else: how the failure message starts...
  std::string message_end;    // ...and ends
};

TEST_F(VoxCppEngineTest, GpuFailuresFallBackToTheCpuAndCpuFailuresAreReported) {
  const std::string long_message = std::string(700, 'a') + std::string(300, 'b') + "END";
  const std::vector<FallbackCase> cases = {
      {"gpu fails",
       "cuda",
       {{"VOXCPM_TTS_TEST_FAIL", "3"}, {"VOXCPM_TTS_TEST_ONLY_AUTO", "1"}},
       {30, 30},
       true,
       "",
       ""},
      {"gpu exits 0 without a file",
       "cuda",
       {{"VOXCPM_TTS_TEST_NO_OUTPUT", "1"}, {"VOXCPM_TTS_TEST_ONLY_AUTO", "1"}},
       {30, 30},
       true,
       "",
       ""},
      {"gpu hangs and is killed at the gpu time-out",
       "cuda",
       {{"VOXCPM_TTS_TEST_HANG", "1"}, {"VOXCPM_TTS_TEST_ONLY_AUTO", "1"}},
       {30, 0.5},
       true,
       "",
       ""},
      {"gpu and cpu both fail",
       "cuda",
       {{"VOXCPM_TTS_TEST_FAIL", "4"}, {"VOXCPM_TTS_TEST_MESSAGE", "no device; no luck"}},
       {30, 30},
       false,
       "voxcpm.cpp failed (exit 4): no device; no luck\n",
       ""},
      {"cpu hangs",
       "cpu",
       {{"VOXCPM_TTS_TEST_HANG", "1"}},
       {0.5, 30},
       false,
       "voxcpm.cpp failed (exit -1): ",
       "voxcpm.cpp timed out after 0.5s"},
      {"cpu exits 0 without a file",
       "cpu",
       {{"VOXCPM_TTS_TEST_NO_OUTPUT", "1"}},
       {30, 30},
       false,
       "voxcpm.cpp failed (exit 0): ",
       ""},
      {"long error output is cut to its last 500 characters",
       "cpu",
       {{"VOXCPM_TTS_TEST_FAIL", "5"}, {"VOXCPM_TTS_TEST_MESSAGE", long_message}},
       {30, 30},
       false,
       "voxcpm.cpp failed (exit 5): " + last_chars(long_message + "\n", 500),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedEnv>> switches;
    for (const auto& [name, value] : c.switches) {
      switches.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    const auto engine = loaded_engine(c.device, c.timeouts);
    if (c.renders) {
      const AudioClip clip = engine->synthesize("Fallback line.", std::nullopt);
      EXPECT_EQ(clip.sample_rate, 48000);
      EXPECT_FALSE(clip.samples.empty());
    } else {
      try {
        engine->synthesize("Fallback line.", std::nullopt);
        ADD_FAILURE() << "rendered";
      } catch (const Error& e) {
        const std::string message = e.what();
        if (c.message_end.empty()) {
          EXPECT_EQ(message, c.message_start);
        } else {
          EXPECT_THAT(message, StartsWith(c.message_start));
          EXPECT_THAT(message, EndsWith(c.message_end));
        }
      }
    }
    EXPECT_TRUE(leftover_outputs().empty());
  }
}

TEST_F(VoxCppEngineTest, HangingCpuRunKeepsWhatItPrintedBeforeTheTimeOut) {
  const ScopedEnv hang("VOXCPM_TTS_TEST_HANG", "1");
  const ScopedEnv quiet_stderr("VOXCPM_TTS_TEST_MESSAGE", std::nullopt);
  const auto engine = loaded_engine("cpu", {0.5, 30});
  try {
    engine->synthesize("Never finishes.", std::nullopt);
    ADD_FAILURE() << "rendered";
  } catch (const Error& e) {
    // The hang prints to stdout only, so the message's tail is the time-out note.
    EXPECT_STREQ(e.what(), "voxcpm.cpp failed (exit -1): \nvoxcpm.cpp timed out after 0.5s");
  }
}

TEST_F(VoxCppEngineTest, AModelFileThatIsNotGgufFailsWithTheProgramsMessage) {
  const fs::path bad = env_.temp_dir() / "broken.gguf";
  write_file_atomic(bad, "this is not a model");
  const ScopedEnv gguf("LIRRA_GGUF_PATH", bad.string());
  const auto engine = loaded_engine("cpu");
  try {
    engine->synthesize("Hello", std::nullopt);
    ADD_FAILURE() << "rendered";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), StartsWith("voxcpm.cpp failed (exit 2): voxcpm_tts: not a GGUF model"));
  }
  EXPECT_EQ(leftover_outputs().size(), 0u);
}

}  // namespace
}  // namespace lirra
