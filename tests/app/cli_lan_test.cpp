#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "app_run_support.h"
#include "audio/wav.h"
#include "base/files.h"
#include "base/text.h"
#include "cli_host.h"

// lirra-cli host, hosts and say --remote: a windowless host on this machine, found by discovery
// (adverts on 127.255.255.255 only) and used by a second lirra-cli.
namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

class CliLanTest : public ::testing::Test {
 protected:
  CliLanTest() { env_.set("LIRRA_GGUF_PATH", testing::local_model().string()); }

  ProcessResult cli(std::vector<std::string> args) const {
    return testing::run_program(testing::app_dir() / "lirra-cli", args, env_, dir_.path());
  }
  std::unique_ptr<testing::CliHost> start_host(const std::vector<std::string>& args) const {
    return std::make_unique<testing::CliHost>(args, env_.entries());
  }

  TempDir dir_{"lirra_cli_lan_"};
  testing::CleanEnv env_{dir_.path() / "data"};
};

TEST_F(CliLanTest, AHostIsFoundAndSpeaksForAnotherCliAndStopsOnSigterm) {
  const auto host = start_host({"--port", "0", "--code", "pair-42"});
  const auto port = host->wait_port();
  ASSERT_TRUE(port) << host->output();

  const auto hosts = cli({"hosts"});
  ASSERT_EQ(hosts.exit_code, 0) << hosts.err;
  EXPECT_THAT(hosts.out, HasSubstr(" 127.0.0.1:" + std::to_string(*port) + "\n"));

  const fs::path out = dir_.path() / "remote.wav";
  const auto said =
      cli({"say", "Rendered on the other machine.", "--remote",
           "127.0.0.1:" + std::to_string(*port), "--key", "pair-42", "--out", out.string()});
  ASSERT_EQ(said.exit_code, 0) << said.err;
  const AudioClip clip = decode_wav_pcm16(read_file(out).value());
  EXPECT_EQ(clip.sample_rate, 48000);
  EXPECT_GT(clip.duration_s(), 0.5);

  const auto refused = cli(
      {"say", "Wrong code.", "--remote", "127.0.0.1:" + std::to_string(*port), "--key", "guess"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "error: remote rejected the pairing code\n");
  EXPECT_THAT(read_file(dir_.path() / "data" / "LirraTTS-Data" / "lirra.log").value_or(""),
              ::testing::Not(HasSubstr("pair-42")));

  ASSERT_EQ(::kill(host->process().pid(), SIGTERM), 0);
  EXPECT_EQ(host->process().wait_for(20s), std::optional<int>(0));
}

TEST_F(CliLanTest, PortInUseMovesOnAndABadPortIsRefused) {
  const auto first_host = start_host({"--port", "0"});
  const auto first = first_host->wait_port();
  ASSERT_TRUE(first) << first_host->output();
  const auto second_host = start_host({"--port", std::to_string(*first)});
  const auto second = second_host->wait_port();
  ASSERT_TRUE(second) << second_host->output();
  EXPECT_GT(*second, *first);
  EXPECT_LE(*second, *first + 10);

  const auto bad = cli({"host", "--port", "abc"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_THAT(bad.err, HasSubstr("--port"));
}

}  // namespace
}  // namespace lirra
