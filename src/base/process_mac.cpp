#include <unistd.h>

#include "base/process_platform.h"

namespace lirra {

// macOS has no parent-death signal; children are ended by the application's own close steps.
bool die_with_parent_thread(pid_t parent) noexcept {
  return ::getppid() == parent;
}

}  // namespace lirra
