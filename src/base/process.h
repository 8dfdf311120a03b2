#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lirra {

// What to start. Children always get the null device as standard input.
struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Full environment as "NAME=value"; nullopt inherits the current one.
  std::optional<std::vector<std::string>> env;
  std::filesystem::path working_dir;  // empty: the current folder
  // Linux: the child gets SIGKILL when the starting *thread* ends (PR_SET_PDEATHSIG).
  bool die_with_parent = true;
};

struct ProcessResult {
  bool started = false;
  int exit_code = -1;  // -1 when killed, timed out or never started
  bool timed_out = false;
  std::string out;
  std::string err;
  std::string start_error;  // why it did not start
};

// Runs a child to its end (or until `timeout`, then kills it), capturing both output streams.
ProcessResult run_process(const ProcessSpec& spec,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// A child that runs on its own, with its output discarded. Killed and reaped when destroyed.
class ChildProcess {
 public:
  // Throws lirra::Error when the program cannot be started.
  static std::unique_ptr<ChildProcess> start(const ProcessSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // False once the child has ended (reaps it without blocking).
  bool running();
  // SIGKILL and reap. Safe from any thread and more than once.
  void kill();
  // Waits for the end; returns the exit code, or nullopt on time-out.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}
  bool reap(bool block);
  const int pid_;
  std::mutex mutex_;  // reaping and killing may come from different threads
  std::optional<int> exit_code_;
};

// Starts a program that outlives this process: its own session, no death signal, output
// discarded, never reaped by us. False (with `error` set) when it could not be started.
bool start_detached(const ProcessSpec& spec, std::string& error);

// First match of `name` on the PATH that is an executable file.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace lirra
