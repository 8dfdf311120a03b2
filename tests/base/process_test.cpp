#include "base/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace lirra
