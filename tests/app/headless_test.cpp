#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "app/headless.h"
#include "app_run_support.h"
#include "audio/wav.h"
#include "base/files.h"
#include "base/text.h"
#include "store/config.h"
#include "support/hub_server.h"

// lirra's start-up and headless modes, run from a copy of the program in a folder of its own
// (the modes write beside the executable, and the executable's folder is where it finds bin/).
namespace lirra {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy, not a link: the program's folder is that of the resolved executable.
    fs::copy_file(testing::app_dir() / "lirra", app() / "lirra");
  }
  // Gives the copy a bin/ with the built voxcpm_tts.
  void add_program() {
    fs::create_directories(app() / "bin");
    fs::create_symlink(testing::app_dir() / "bin" / "voxcpm_tts", app() / "bin" / "voxcpm_tts");
  }
  ProcessResult run(const std::vector<std::string>& args) const {
    return testing::run_program(app() / "lirra", args, env_);
  }
  // Runs with standard output and error closed, as a windowed start has them.
  ProcessResult run_without_streams(const std::vector<std::string>& args) const {
    std::vector<std::string> sh_args{"-c", "exec \"$0\" \"$@\" >&- 2>&-",
                                     (app() / "lirra").string()};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    return testing::run_program("/bin/sh", sh_args, env_);
  }
  fs::path app() const { return dir_.path() / "app"; }
  std::string file(const std::string& name) const { return read_file(app() / name).value_or(""); }
  bool has(const std::string& name) const { return fs::exists(app() / name); }

  TempDir dir_{"lirra_headless_"};
  bool made_ = fs::create_directories(dir_.path() / "app");
  testing::CleanEnv env_{dir_.path() / "data"};
};

TEST_F(HeadlessTest, SelfTestPassesWithTheProgramBundled) {
  add_program();
  for (const char* backend : {"", "voxcpm_cpp"}) {
    env_.set("LIRRA_TTS_BACKEND", backend);
    const auto r = run({"--selftest"});
    EXPECT_EQ(r.exit_code, 0) << backend << ": " << file("selftest_error.log");
    EXPECT_FALSE(has("selftest_error.log"));
  }
  EXPECT_FALSE(has("runtime.log"));  // both streams were there
}

TEST_F(HeadlessTest, SelfTestWithVoxcppForcedButNoProgramNamesTheMissingProgram) {
  env_.set("LIRRA_TTS_BACKEND", "voxcpm_cpp");
  const auto r = run({"--selftest"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(file("selftest_error.log"),
              HasSubstr("voxcpm_cpp backend but voxcpm_tts binary not found/bundled"));
}

TEST_F(HeadlessTest, SelfTestIgnoresTheAvailabilityOfOtherBackends) {
  for (const char* backend : {"", "remote", "bogus"}) {
    env_.set("LIRRA_TTS_BACKEND", backend);
    EXPECT_EQ(run({"--selftest"}).exit_code, 0) << backend << ": " << file("selftest_error.log");
  }
}

TEST_F(HeadlessTest, SelfTestWinsOverTheSynthesisTestWhereverTheFlagsStand) {
  add_program();
  env_.set("LIRRA_GGUF_PATH", testing::local_model().string());
  EXPECT_EQ(run({"--synthtest", "other", "--selftest"}).exit_code, 0);
  EXPECT_FALSE(has("synthtest.log"));
  EXPECT_FALSE(has("synthtest_out.wav"));
}

TEST_F(HeadlessTest, SynthesisTestRendersTheFixedLineWithTheLocalModel) {
  add_program();
  env_.set("LIRRA_GGUF_PATH", testing::local_model().string());
  write_file_atomic(app() / "synthtest.log", "an older run\n");
  const auto r = run({"--synthtest"});
  ASSERT_EQ(r.exit_code, 0) << file("synthtest.log");
  auto lines = split_lines(file("synthtest.log"));
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the final newline
  ASSERT_GE(lines.size(), 4u) << file("synthtest.log");
  EXPECT_EQ(lines[0], "backend=voxcpm_cpp");
  EXPECT_EQ(lines[1], "bin=" + (app() / "bin" / "voxcpm_tts").string());
  EXPECT_THAT(lines, ::testing::Contains("Ready on CPU (GGUF, low-memory)."));
  EXPECT_THAT(lines, ::testing::Contains("loaded device=cpu sr=48000"));
  const std::string out = (app() / "synthtest_out.wav").string();
  EXPECT_THAT(lines.back(), AllOf(StartsWith("SYNTH OK: "), ::testing::EndsWith("s -> " + out)));
  EXPECT_THAT(file("synthtest.log"), ::testing::Not(HasSubstr("an older run")));

  const auto wav = parse_wav(file("synthtest_out.wav"));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->bits_per_sample, 16);
  EXPECT_EQ(wav->sample_rate, 48000);
  // The random voice bypasses the cache: nothing is stored.
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "LirraTTS-Data" / "tts_cache") &&
               !fs::is_empty(dir_.path() / "data" / "LirraTTS-Data" / "tts_cache"));
}

TEST_F(HeadlessTest, SynthesisTestDownloadsTheModelFromTheHubIntoAFreshDataFolder) {
  // The hub serves the locally generated model under the default repository and file name.
  const fs::path hub_root = dir_.path() / "hub";
  const fs::path repo = hub_root / config::DEFAULT_GGUF_REPO;
  fs::create_directories(repo);
  fs::copy_file(testing::local_model(), repo / "voxcpm2-q8_0-audiovae-f16.gguf");
  testing::HubServer hub(hub_root);
  hub.start();
  add_program();
  env_.set("HF_ENDPOINT", hub.endpoint());

  const auto r = run({"--synthtest"});
  ASSERT_EQ(r.exit_code, 0) << file("synthtest.log");
  const std::string log = file("synthtest.log");
  EXPECT_THAT(log, HasSubstr("Downloading GGUF model"));
  EXPECT_THAT(log, HasSubstr("GGUF model ready.\n"));
  EXPECT_THAT(log, HasSubstr("SYNTH OK: "));
  EXPECT_GT(hub.counts().total, 0);
  // The model now sits in the data folder's hub cache: a second run needs no transfer.
  hub.reset_counts();
  hub.stop();
  EXPECT_EQ(run({"--synthtest"}).exit_code, 0) << file("synthtest.log");
}

TEST_F(HeadlessTest, SynthesisTestWithoutTheHubOnAFirstRunFailsAtTheDownload) {
  add_program();  // HF_ENDPOINT is a closed port on this machine, no model is cached
  EXPECT_EQ(run({"--synthtest"}).exit_code, 1);
  const std::string log = file("synthtest.log");
  EXPECT_THAT(log, HasSubstr("Downloading GGUF model"));
  EXPECT_THAT(log, HasSubstr("SYNTH FAILED:\n"));
  EXPECT_THAT(log, HasSubstr("step: load"));
  EXPECT_THAT(log, HasSubstr("127.0.0.1:9"));
  EXPECT_FALSE(has("synthtest_out.wav"));
}

TEST_F(HeadlessTest, SynthesisTestUsesAModelShippedBesideTheProgramWithoutTheHub) {
  add_program();  // the hub is out of reach and nothing is cached
  fs::create_directories(app() / "models");
  fs::copy_file(testing::local_model(), app() / "models" / "voxcpm2-q8_0-audiovae-f16.gguf");
  ASSERT_EQ(run({"--synthtest"}).exit_code, 0) << file("synthtest.log");
  EXPECT_THAT(file("synthtest.log"), ::testing::Not(HasSubstr("Downloading")));
  // The Light tier has no shipped file here, so it goes to the hub (and fails offline).
  env_.set("LIRRA_GGUF_FILE", "voxcpm2-q4_k-audiovae-f16.gguf");
  EXPECT_EQ(run({"--synthtest"}).exit_code, 1);
  EXPECT_THAT(file("synthtest.log"), HasSubstr("Downloading GGUF model"));
}

TEST_F(HeadlessTest, SynthesisTestWithoutTheProgramFailsAtLoadAndSaysSo) {
  const auto r = run({"--synthtest"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string log = file("synthtest.log");
  EXPECT_THAT(log, HasSubstr("backend=voxcpm\n"));
  EXPECT_THAT(log, HasSubstr("bin=(not found)\n"));
  EXPECT_THAT(log, HasSubstr("SYNTH FAILED:\n"));
  EXPECT_THAT(log, HasSubstr("voxcpm_tts"));
  EXPECT_FALSE(has("synthtest_out.wav"));
}

TEST_F(HeadlessTest, SynthesisTestReportsAFailingRender) {
  add_program();
  env_.set("LIRRA_GGUF_PATH", testing::local_model().string())
      .set("VOXCPM_TTS_TEST_FAIL", "7")
      .set("VOXCPM_TTS_TEST_MESSAGE", "out of memory");
  EXPECT_EQ(run({"--synthtest"}).exit_code, 1);
  EXPECT_THAT(file("synthtest.log"),
              AllOf(HasSubstr("loaded device=cpu sr=48000\n"), HasSubstr("SYNTH FAILED:\n"),
                    HasSubstr("voxcpm.cpp failed (exit 7): out of memory")));
}

TEST_F(HeadlessTest, MissingStandardStreamsOpenRuntimeLogOnlyThen) {
  add_program();
  ASSERT_EQ(run({"--selftest"}).exit_code, 0);
  EXPECT_FALSE(has("runtime.log"));
  ASSERT_EQ(run_without_streams({"--selftest"}).exit_code, 0);
  EXPECT_TRUE(has("runtime.log"));
}

TEST_F(HeadlessTest, AnUnopenableRuntimeLogFallsBackToTheNullDevice) {
  fs::create_directories(app() / "runtime.log");  // a folder where the log would go
  add_program();
  EXPECT_EQ(run_without_streams({"--selftest"}).exit_code, 0);
  env_.set("LIRRA_GGUF_PATH", testing::local_model().string());
  EXPECT_EQ(run_without_streams({"--synthtest"}).exit_code, 0) << file("synthtest.log");
}

// In a child process: close the given streams, redirect, write to both, report nothing else.
std::string stray_output_after_redirect(const fs::path& dir, bool close_out, bool close_err) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (close_out) ::close(STDOUT_FILENO);
    if (close_err) ::close(STDERR_FILENO);
    app::redirect_missing_std_streams(dir);
    // The test program has used stdout before, so its buffering is not the program's: flush.
    std::printf("to stdout\n");
    std::fflush(stdout);
    std::fprintf(stderr, "to stderr\n");
    std::fflush(stderr);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return read_file(dir / "runtime.log").value_or("(no runtime.log)");
}

TEST(RedirectStreams, AttachesOneLogToWhicheverStreamIsMissing) {
  const struct {
    bool close_out, close_err;
    const char* expected;
  } cases[] = {
      {true, true, "to stdout\nto stderr\n"},
      {true, false, "to stdout\n"},
      {false, true, "to stderr\n"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    EXPECT_EQ(stray_output_after_redirect(dir.path(), c.close_out, c.close_err), c.expected)
        << c.close_out << c.close_err;
  }
}

TEST(ModeFromArgs, SelfTestFirstThenSynthesisTestElseWindow) {
  const struct {
    std::vector<const char*> args;
    app::Mode expected;
  } cases[] = {
      {{}, app::Mode::window},
      {{"--synthtest"}, app::Mode::synthtest},
      {{"x", "--selftest"}, app::Mode::selftest},
      {{"--synthtest", "--selftest"}, app::Mode::selftest},
      {{"--selftest=1", "-selftest", "--SELFTEST"}, app::Mode::window},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("lirra")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(app::mode_from_args(static_cast<int>(argv.size()), argv.data()), c.expected);
  }
}

}  // namespace
}  // namespace lirra
