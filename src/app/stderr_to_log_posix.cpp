#include <fcntl.h>
#include <unistd.h>

#include "app/stderr_to_log.h"

namespace lirra::cli {

int StderrToLog::divert(const std::filesystem::path& log) {
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) return -1;
  int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (original >= 0 && ::dup2(log_fd, STDERR_FILENO) < 0) {
    ::close(original);
    original = -1;
  }
  ::close(log_fd);
  return original;
}

void StderrToLog::restore(int original) {
  ::dup2(original, STDERR_FILENO);
  ::close(original);
}

int StderrToLog::stderr_fd() {
  return STDERR_FILENO;
}

long StderrToLog::write_some(int fd, const char* data, unsigned long size) {
  return static_cast<long>(::write(fd, data, size));
}

}  // namespace lirra::cli
