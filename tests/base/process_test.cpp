#include "base/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/env.h"
#include "base/files.h"

namespace lirra {
namespace {

ProcessSpec shell(const std::string& script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  return spec;
}

TEST(RunProcess, CapturesBothStreamsAndExitCode) {
  const auto r = run_process(shell("read x || true; echo out; echo err >&2; exit 3"));
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(RunProcess, ChildrenInheritNoDescriptorOfTheParent) {
  // Opened without close-on-exec, as libraries often do (listening sockets included).
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  ASSERT_EQ(::fcntl(fd, F_SETFD, 0), 0);
  const auto r = run_process(
      shell("[ -e /proc/self/fd/" + std::to_string(fd) + " ] && echo held || echo closed"));
  ::close(fd);
  EXPECT_EQ(r.out, "closed\n");
}

TEST(RunProcess, TimeoutKillsAndKeepsOutput) {
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_process(shell("echo early; exec sleep 30"), std::chrono::milliseconds(200));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.out, "early\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RunProcess, MissingProgramDoesNotStart) {
  ProcessSpec spec;
  spec.program = "/nonexistent/program";
  const auto r = run_process(spec);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.start_error.empty());
}

TEST(RunProcess, CustomEnvironment) {
  auto spec = shell("printf %s \"$FOO\"");
  spec.env = std::vector<std::string>{"FOO=bar"};
  EXPECT_EQ(run_process(spec).out, "bar");
}

// A pairing code reaches this process and none of its children (the player, a browser): set by
// the program it never enters the inherited environment; set from outside it is left out.
TEST(RunProcess, ChildrenNeverSeeAPairingCode) {
  env_set("LIRRA_REMOTE_KEY", "s3cret-remote");
  ::setenv("LIRRA_HOST_CODE", "s3cret-host", 1);
  env_set("LIRRA_NOT_SECRET", "shown");
  EXPECT_EQ(env_get("LIRRA_REMOTE_KEY"), "s3cret-remote");
  EXPECT_EQ(env_get("LIRRA_HOST_CODE"), "s3cret-host");
  EXPECT_EQ(std::getenv("LIRRA_REMOTE_KEY"), nullptr) << "in the block any child inherits";
  const auto r = run_process(shell("env"));
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LIRRA_NOT_SECRET=shown"), std::string::npos);
  env_unset("LIRRA_REMOTE_KEY");
  env_unset("LIRRA_HOST_CODE");
  env_unset("LIRRA_NOT_SECRET");
  EXPECT_EQ(env_get("LIRRA_REMOTE_KEY"), std::nullopt);
}

TEST(RunProcess, ACodeFromOutsideLeavesTheInheritedEnvironmentAtStart) {
  ::setenv("LIRRA_HOST_CODE", "s3cret-host", 1);
  env_hide_private();
  EXPECT_EQ(std::getenv("LIRRA_HOST_CODE"), nullptr) << "still in the block any child inherits";
  EXPECT_EQ(env_get("LIRRA_HOST_CODE"), "s3cret-host");
  env_unset("LIRRA_HOST_CODE");
}

TEST(ChildProcess, KillFromAnotherThread) {
  auto child = ChildProcess::start(shell("exec sleep 30"));
  EXPECT_TRUE(child->running());
  std::thread killer([&] { child->kill(); });
  killer.join();
  EXPECT_FALSE(child->running());
}

TEST(ChildProcess, WaitForExitCode) {
  auto child = ChildProcess::start(shell("exit 7"));
  EXPECT_EQ(child->wait_for(std::chrono::seconds(5)), 7);
}

// The update helper must outlive both the thread that starts it and the application.
TEST(StartDetached, OutlivesItsStartingThreadInASessionOfItsOwn) {
  TempDir dir;
  const auto out = dir.path() / "out";
  bool started = false;
  std::string error;
  std::thread starter([&] {
    started =
        start_detached(shell("sleep 0.3; cut -d' ' -f6 /proc/$$/stat > '" + out.string() +
                             ".part' && mv '" + out.string() + ".part' '" + out.string() + "'"),
                       error);
  });
  starter.join();
  ASSERT_TRUE(started) << error;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!is_file(out) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(is_file(out)) << "the program died with its starting thread";
  EXPECT_NE(std::stol(read_file(out).value_or("0")), static_cast<long>(::getsid(0)));

  ProcessSpec missing;
  missing.program = dir.path() / "no-such-program";
  EXPECT_FALSE(start_detached(missing, error));
  EXPECT_NE(error.find("no-such-program"), std::string::npos) << error;
}

}  // namespace
}  // namespace lirra
