// FFmpeg is opened on first use: programs start without it, the first use from many threads
// loads it once, and a system without it loses only the FFmpeg step of the decoder chain.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_fixtures.h"
#include "audio/ffmpeg_loader.h"
#include "base/env.h"
#include "base/files.h"
#include "base/process.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;

const fs::path PROBE = fs::path(LIRRA_TEST_BIN_DIR) / "decode_probe";

// The current environment with `name` set to `value`.
std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> env;
  for (auto& entry : env_snapshot()) {
    if (entry.rfind(name + "=", 0) != 0) env.push_back(std::move(entry));
  }
  env.push_back(name + "=" + value);
  return env;
}

// Runs the probe and returns its output lines.
std::vector<std::string> run_probe(const std::vector<std::string>& args,
                                   const std::vector<std::string>& env) {
  ProcessSpec spec;
  spec.program = PROBE;
  spec.args = args;
  spec.env = env;
  const ProcessResult r = run_process(spec, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.start_error << r.err;
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

std::string chain_message(const std::string& name) {
  return "Couldn't read audio from " + name +
         ". The file may be corrupt or not an audio file. Try a different clip (WAV, MP3, M4A, "
         "FLAC, OGG, OPUS and WMA all work).";
}

TEST(FfmpegLoading, ProgramsStartWithoutFfmpeg) {
  // The dynamic loader lists everything a program loads at start, without running it.
  const auto lines =
      run_probe({"chain", "none.wav"}, environment_with("LD_TRACE_LOADED_OBJECTS", "1"));
  std::string listing;
  for (const auto& line : lines) listing += line + "\n";
  ASSERT_NE(listing.find("libsndfile"), std::string::npos) << listing;
  for (const std::string& file : ffmpeg::library_files()) {
    EXPECT_EQ(listing.find(file), std::string::npos) << file << " is loaded at start";
  }
}

class FfmpegLoadingWithFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // AAC in MP4: libsndfile cannot read it, so the chain reaches FFmpeg.
    auto args = testing::sine_input(44100, 2, 1.0);
    args.insert(args.end(), {"-c:a", "aac"});
    m4a_ = testing::cached_fixture(fs::path(LIRRA_TEST_BIN_DIR) / "loading_fixtures", "tone.m4a",
                                   args);
  }
  void SetUp() override {
    if (!m4a_) GTEST_SKIP() << "ffmpeg could not make the fixture";
  }
  static inline std::optional<fs::path> m4a_;
};

TEST_F(FfmpegLoadingWithFiles, FirstUseFromManyThreadsAtOnce) {
  const auto lines = run_probe({"ffmpeg", m4a_->string(), "8"}, env_snapshot());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("ok 44100 ", 0), 0u) << lines[0];
  for (const auto& line : lines) EXPECT_EQ(line, lines[0]);
}

TEST_F(FfmpegLoadingWithFiles, MissingLibrariesFailTheStepAndTheChainMovesOn) {
  const std::vector<std::string> files = ffmpeg::library_files();  // in load order
  struct Case {
    const char* label;
    std::vector<std::string> hidden;  // the first one is where loading stops
  };
  const Case cases[] = {
      {"all missing", files},
      {"the last one missing, the others loaded and let go", {files.back()}},
      {"one in the middle missing", {files[1]}},
  };
  const TempDir audio("lirra_loading_");
  const fs::path wav = audio.path() / "tone.wav";
  write_file_atomic(wav, testing::make_wav(1, 1, 16000, 16, std::string(3200, '\x10')));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty file found first on the search path makes the system loader fail on it.
    const TempDir broken("lirra_no_ffmpeg_");
    for (const auto& file : c.hidden) write_file_atomic(broken.path() / file, "");
    auto env = environment_with("LD_LIBRARY_PATH", broken.path().string());
    // Under the leak checker: the FFmpeg set that was loaded and let go leaks inside its own
    // libraries (pixman's initializer, libcrypto), and once they are unloaded the checker can no
    // longer name them for a suppression. Leak checking is off for this child only; memory
    // errors still end it.
    std::erase_if(env, [](const std::string& e) { return e.starts_with("LSAN_OPTIONS="); });
    env.push_back("LSAN_OPTIONS=detect_leaks=0");

    const auto step = run_probe({"ffmpeg", m4a_->string(), "4"}, env);
    ASSERT_EQ(step.size(), 4u);
    for (const auto& line : step) {
      EXPECT_EQ(line.rfind("error FFmpeg: cannot load " + c.hidden.front(), 0), 0u) << line;
    }
    EXPECT_EQ(run_probe({"chain", m4a_->string()}, env),
              std::vector<std::string>{"error " + chain_message("tone.m4a")});
    EXPECT_EQ(run_probe({"chain", wav.string()}, env), std::vector<std::string>{"ok 16000 1600"});
  }
}

}  // namespace
}  // namespace lirra
