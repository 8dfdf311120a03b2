#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/file_lock.h"

namespace lirra {

bool FileLock::acquire(const std::filesystem::path& path, bool nonblocking) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw Error("Could not create the lock file " + path.string() + ": " + std::strerror(errno));
  }
  while (::flock(fd, nonblocking ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (nonblocking && err == EWOULDBLOCK) return false;
    throw Error("Could not lock " + path.string() + ": " + std::strerror(err));
  }
  handle_ = fd;
  return true;
}

FileLock::~FileLock() {
  if (handle_ == -1) return;
  const int fd = static_cast<int>(handle_);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace lirra
