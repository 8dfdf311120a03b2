#include <windows.h>

#include "updates/running_copy.h"

namespace lirra::updates {

namespace {

HANDLE open_marker(const fs::path& folder, DWORD disposition) {
  return ::CreateFileW((folder / RUNNING_MARKER).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

RunningCopy::RunningCopy(const fs::path& app_dir) {
  if (!install_of(app_dir)) return;
  const HANDLE file = open_marker(app_dir, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED whole{};
  if (!::LockFileEx(file, 0, 0, MAXDWORD, MAXDWORD, &whole)) {
    ::CloseHandle(file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

RunningCopy::~RunningCopy() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool folder_in_use(const fs::path& folder) {
  const HANDLE file = open_marker(folder, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED whole{};
  const bool free = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                 MAXDWORD, MAXDWORD, &whole);
  if (free) ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(file);
  return !free;
}

}  // namespace lirra::updates
