#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "updates/running_copy.h"

namespace lirra::updates {

RunningCopy::RunningCopy(const fs::path& app_dir) {
  if (!install_of(app_dir)) return;
  const int fd = ::open((app_dir / RUNNING_MARKER).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    return;
  }
  handle_ = fd;
}

RunningCopy::~RunningCopy() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

bool folder_in_use(const fs::path& folder) {
  const int fd = ::open((folder / RUNNING_MARKER).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never started, or not a folder of ours
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const bool held = rc != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace lirra::updates
