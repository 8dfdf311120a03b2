#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// The command line of a process is open to every user of the machine (`ps`): the code comes
// from a file or the environment instead, and a client's code from the environment too.
TEST_F(CliLanTest, TheCodeComesFromAFileOrTheEnvironmentAndNeverShowsInPs) {
  const fs::path code_file = dir_.path() / "host.code";
  write_file_atomic(code_file, "  from-a-file  \nignored second line\n");
  testing::CleanEnv with_env = env_;
  with_env.set("LIRRA_HOST_CODE", "from-the-env");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const testing::CleanEnv& env;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"--code-file", {"--port", "0", "--code-file", code_file.string()}, env_, "from-a-file"},
      {"LIRRA_HOST_CODE", {"--port", "0"}, with_env, "from-the-env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::CliHost host(c.args, c.env.entries());
    const auto port = host.wait_port();
    ASSERT_TRUE(port) << host.output();
    const std::string cmdline =
        read_file("/proc/" + std::to_string(host.process().pid()) + "/cmdline").value_or("");
    EXPECT_THAT(cmdline, HasSubstr("host"));
    EXPECT_THAT(cmdline, ::testing::Not(HasSubstr(c.code)));

    const std::string target = "127.0.0.1:" + std::to_string(*port);
    EXPECT_EQ(cli({"say", "No code.", "--remote", target}).err,
              "error: remote rejected the pairing code\n");
    testing::CleanEnv client = env_;
    client.set("LIRRA_REMOTE_KEY", c.code);
    const auto said = testing::run_program(testing::app_dir() / "lirra-cli",
                                           {"say", "With the code.", "--remote", target, "--out",
                                            (dir_.path() / "coded.wav").string()},
                                           client, dir_.path());
    EXPECT_EQ(said.exit_code, 0) << said.err;
    ASSERT_EQ(::kill(host.process().pid(), SIGTERM), 0);
    EXPECT_EQ(host.process().wait_for(20s), std::optional<int>(0));
  }
  const auto missing = cli({"host", "--code-file", (dir_.path() / "nope").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_THAT(missing.err, HasSubstr("cannot read the code file"));
}

// An advert whose name carries a line break or an escape sequence prints as one plain line.
TEST_F(CliLanTest, HostsPrintsAdvertisedNamesAsPlainLines) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(47653);
  to.sin_addr.s_addr = htonl(0x7fffffff);  // 127.255.255.255, where this test's adverts go
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  const std::string forged = R"({"lirra": "synth", "name": "EVIL\n10.9.9.9:1 \u001b[2J", )"
                             R"("port": 9999, "proto": 1, "auth": false})";
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) {
      ::sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(200ms);
    }
  });
  const auto hosts = cli({"hosts"});
  done = true;
  sender.join();
  ::close(fd);
  ASSERT_EQ(hosts.exit_code, 0) << hosts.err;
  EXPECT_THAT(hosts.out, HasSubstr("EVIL10.9.9.9:1 [2J 127.0.0.1:9999\n"));
  EXPECT_EQ(hosts.out.find('\x1b'), std::string::npos);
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
