#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "app/stderr_to_log.h"

namespace lirra::cli {

namespace {
constexpr int STDERR_FD = 2;
}

int StderrToLog::divert(const std::filesystem::path& log) {
  int log_fd = -1;
  ::_wsopen_s(&log_fd, log.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _SH_DENYNO,
              _S_IREAD | _S_IWRITE);
  if (log_fd < 0) return -1;
  int original = ::_dup(STDERR_FD);
  if (original >= 0 && ::_dup2(log_fd, STDERR_FD) != 0) {
    ::_close(original);
    original = -1;
  }
  ::_close(log_fd);
  return original;
}

void StderrToLog::restore(int original) {
  ::_dup2(original, STDERR_FD);
  ::_close(original);
}

int StderrToLog::stderr_fd() {
  return STDERR_FD;
}

long StderrToLog::write_some(int fd, const char* data, unsigned long size) {
  return ::_write(fd, data, static_cast<unsigned>(size));
}

}  // namespace lirra::cli
