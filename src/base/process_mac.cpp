#include <fcntl.h>
#include <unistd.h>

#include "base/process_platform.h"

namespace lirra {

// macOS has no parent-death signal; children are ended by the application's own close steps.
bool die_with_parent_thread(pid_t parent) noexcept {
  return ::getppid() == parent;
}

void close_inherited_on_exec() noexcept {
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace lirra
