#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace lirra {

// An exclusive lock on a lock file, held for the life of the object: it keeps other processes
// out (an advisory lock on the file) and other threads of this process too (a per-path mutex,
// since advisory locks do not always separate threads). Blocks until the lock is free. Creates
// the file and its folder; throws lirra::Error when it cannot.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Does not wait: owns_lock() tells whether the lock was free. Throws like the one above.
  FileLock(const std::filesystem::path& path, std::try_to_lock_t);
  bool owns_lock() const { return handle_ != -1; }

 private:
  // Opens (creating) the lock file and flocks it; false when `nonblocking` and it is held.
  bool acquire(const std::filesystem::path& path, bool nonblocking);

  std::shared_ptr<std::mutex> thread_mutex_;
  std::unique_lock<std::mutex> thread_lock_;
  // The open lock file: a descriptor here, a HANDLE in the Windows unit.
  std::intptr_t handle_ = -1;
};

}  // namespace lirra
