#pragma once

#include <sys/types.h>

namespace lirra {

// Called in a freshly forked child: asks the system to kill the child when the thread that
// forked it ends. Returns false when the parent is already gone. Async-signal-safe.
bool die_with_parent_thread(pid_t parent) noexcept;

// Called in a freshly forked child: every descriptor above standard error closes on exec, so a
// child never holds the parent's sockets (a listening port would keep accepting in the child
// after the parent closed it). Async-signal-safe.
void close_inherited_on_exec() noexcept;

}  // namespace lirra
