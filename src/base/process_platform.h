#pragma once

#include <sys/types.h>

namespace lirra {

// Called in a freshly forked child: asks the system to kill the child when the thread that
// forked it ends. Returns false when the parent is already gone. Async-signal-safe.
bool die_with_parent_thread(pid_t parent) noexcept;

}  // namespace lirra
