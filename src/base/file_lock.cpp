#include "base/file_lock.h"

#include <map>
#include <string>

namespace lirra {

namespace {

// The process-wide table of per-lock-file mutexes; entries stay for the life of the process
// (one per store and per downloaded file, a handful).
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

}  // namespace lirra
