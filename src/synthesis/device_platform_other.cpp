#include "synthesis/device.h"

namespace lirra {

bool host_is_macos() {
  return false;
}
bool host_is_apple_silicon() {
  return false;
}

}  // namespace lirra
