#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "base/process_platform.h"

namespace lirra {

bool die_with_parent_thread(pid_t parent) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return ::getppid() == parent;  // the parent may have ended before prctl took effect
}

}  // namespace lirra
