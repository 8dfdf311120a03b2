/*
 * Where the system offers no job object, this always returns nullptr, so callers hold no job.
 */
#include "synthesis/kill_on_close_job.h"

namespace lirra {

std::unique_ptr<KillOnCloseJob> make_kill_on_close_job(int /*pid*/) {
  return nullptr;
}

}  // namespace lirra
