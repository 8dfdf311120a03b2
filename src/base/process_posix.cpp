#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/env.h"
#include "base/error.h"
#include "base/process.h"
#include "base/process_platform.h"

namespace lirra {

namespace {

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2];
};

struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  explicit Argv(std::vector<std::string> items) : storage(std::move(items)) {
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char** data() { return pointers.data(); }
};

int exit_code_from_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// Forks and execs. In the child only async-signal-safe calls are made. Returns the pid, or -1
// with `start_error` set. A detached program is started from a middle child that exits at once:
// it is reparented to init (never our zombie), in a session of its own, without a death signal;
// its pid is then the middle child's, already reaped.
int spawn(const ProcessSpec& spec, int out_fd, int err_fd, std::string& start_error,
          bool detached = false) {
  std::vector<std::string> args{spec.program.string()};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  Argv argv(std::move(args));
  Argv envp(spec.env ? *spec.env : env_for_children());
  const std::string program = spec.program.string();
  const std::string cwd = spec.working_dir.string();
  Pipe exec_error;  // carries errno from a failed exec; closes on success (CLOEXEC)
  if (!exec_error.ok()) {
    start_error = "pipe failed";
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    start_error = std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    if (detached) {
      ::setsid();
      if (::fork() != 0) ::_exit(0);
    } else if (spec.die_with_parent) {
      if (!die_with_parent_thread(parent)) ::_exit(127);
    }
    close_inherited_on_exec();
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    ::dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      const int e = errno;
      [[maybe_unused]] auto n = ::write(exec_error.write_end(), &e, sizeof e);
      ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    // A parent that takes its stop signals with sigwait blocks them; its children must not.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    const int e = errno;
    [[maybe_unused]] auto n = ::write(exec_error.write_end(), &e, sizeof e);
    ::_exit(127);
  }
  if (detached) ::waitpid(pid, nullptr, 0);
  exec_error.close_write();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_error.read_end(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    if (!detached) ::waitpid(pid, nullptr, 0);
    start_error = std::string(std::strerror(child_errno)) + ": " + program;
    return -1;
  }
  return pid;
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec,
                          std::optional<std::chrono::milliseconds> timeout) {
  ProcessResult result;
  Pipe out, err;
  if (!out.ok() || !err.ok()) {
    result.start_error = "pipe failed";
    return result;
  }
  const int pid = spawn(spec, out.write_end(), err.write_end(), result.start_error);
  out.close_write();
  err.close_write();
  if (pid < 0) return result;
  result.started = true;

  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  char buf[8192];
  while (open_streams > 0) {
    int wait_ms = -1;
    if (timeout) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60));
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_streams;
      }
    }
  }
  if (result.timed_out) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    result.exit_code = -1;
    return result;
  }
  // Both streams closed: the child has ended or is ending; a grandchild may still hold the
  // pipes, which is why the streams, not the wait, come first.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code_from_status(status);
  return result;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessSpec& spec) {
  std::string error;
  const int pid = spawn(spec, -1, -1, error);
  if (pid < 0) throw Error("could not start " + spec.program.filename().string() + ": " + error);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));  // NOLINT: private constructor
}

ChildProcess::~ChildProcess() {
  kill();
}

// Caller holds mutex_.
bool ChildProcess::reap(bool block) {
  if (exit_code_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exit_code_ = exit_code_from_status(status);
    return true;
  }
  if (r < 0) {  // already reaped elsewhere
    exit_code_ = -1;
    return true;
  }
  return false;
}

bool ChildProcess::running() {
  const std::lock_guard lock(mutex_);
  return !reap(false);
}

void ChildProcess::kill() {
  const std::lock_guard lock(mutex_);
  if (exit_code_) return;
  ::kill(pid_, SIGKILL);
  reap(true);
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
  {
    const std::lock_guard lock(mutex_);
    if (exit_code_) return;
    ::kill(pid_, SIGTERM);
  }
  if (!wait_for(grace)) kill();
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (reap(false)) return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool start_detached(const ProcessSpec& spec, std::string& error) {
  return spawn(spec, -1, -1, error, true) >= 0;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const auto path = env_get("PATH");
  if (!path || name.empty()) return std::nullopt;
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    const std::string dir = path->substr(start, end - start);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace lirra
