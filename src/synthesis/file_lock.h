#pragma once

// The lock lives in base, where the stores share it; the hub keeps its own name for it.
#include "base/file_lock.h"

namespace lirra::hub {
using lirra::FileLock;
}  // namespace lirra::hub
