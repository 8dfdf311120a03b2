#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/process_ids.h"

namespace lirra {

long current_process_id() noexcept {
  return static_cast<long>(::getpid());
}

bool process_alive(long pid) noexcept {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace lirra
