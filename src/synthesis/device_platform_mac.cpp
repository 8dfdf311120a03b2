#include <sys/sysctl.h>

#include "synthesis/device.h"

namespace lirra {

bool host_is_macos() {
  return true;
}

// Rosetta reports x86_64 to a translated process; hw.optional.arm64 tells the truth.
bool host_is_apple_silicon() {
  int arm64 = 0;
  size_t size = sizeof arm64;
  return ::sysctlbyname("hw.optional.arm64", &arm64, &size, nullptr, 0) == 0 && arm64 == 1;
}

}  // namespace lirra
