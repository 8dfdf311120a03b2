#pragma once

#include <memory>

namespace lirra {

// Ties a child process to the application so that it ends whenever the application ends,
// however that happens. Windows: a kill-on-close job object that holds the child; closing the
// handle (done by the system when the application dies) ends the child. Linux needs none: the
// child's death signal does the same.
class KillOnCloseJob {
 public:
  virtual ~KillOnCloseJob() = default;  // closes the handle, which also ends the child
};

// A job holding the process `pid`, or nullptr where the system has none or a step failed.
std::unique_ptr<KillOnCloseJob> make_kill_on_close_job(int pid);

}  // namespace lirra
