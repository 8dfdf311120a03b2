#include <windows.h>

#include <string>

#include "base/error.h"
#include "base/file_lock.h"

namespace lirra {

namespace {

std::string last_error_text() {
  return "Windows error " + std::to_string(::GetLastError());
}

}  // namespace

bool FileLock::acquire(const std::filesystem::path& path, bool nonblocking) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw Error("Could not create the lock file " + path.string() + ": " + last_error_text());
  }
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
  if (nonblocking) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  OVERLAPPED whole{};
  if (!::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(file);
    if (nonblocking && err == ERROR_LOCK_VIOLATION) return false;
    throw Error("Could not lock " + path.string() + ": Windows error " + std::to_string(err));
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

FileLock::~FileLock() {
  if (handle_ == -1) return;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED whole{};
  ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(file);
}

}  // namespace lirra
