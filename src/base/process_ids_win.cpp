#include <windows.h>

#include "base/process_ids.h"

namespace lirra {

long current_process_id() noexcept {
  return static_cast<long>(::GetCurrentProcessId());
}

bool process_alive(long pid) noexcept {
  if (pid <= 0) return false;
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

}  // namespace lirra
