#include "synthesis/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "base/error.h"

namespace lirra::hub {

namespace {

// The process-wide table of per-lock-file mutexes; entries stay for the life of the process
// (one per downloaded file, a handful).
std::shared_ptr<std::mutex> mutex_for(const std::filesystem::path& path) {
  static std::mutex table_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  const std::lock_guard lock(table_mutex);
  auto& entry = table[path.lexically_normal().string()];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path)
    : thread_mutex_(mutex_for(path)), thread_lock_(*thread_mutex_) {
  acquire(path, false);
}

FileLock::FileLock(const std::filesystem::path& path, std::try_to_lock_t)
    : thread_mutex_(mutex_for(path)), thread_lock_(*thread_mutex_, std::try_to_lock) {
  if (thread_lock_.owns_lock()) acquire(path, true);
}

bool FileLock::acquire(const std::filesystem::path& path, bool nonblocking) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw Error("Could not create the lock file " + path.string() + ": " + std::strerror(errno));
  }
  while (::flock(fd_, nonblocking ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (nonblocking && err == EWOULDBLOCK) return false;
    throw Error("Could not lock " + path.string() + ": " + std::strerror(err));
  }
  return true;
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace lirra::hub
