#include "audio/decoders.h"
#include "base/error.h"

namespace lirra::decoders {

// Only Windows has a system codec stack that this application uses.
AudioClip system(const std::filesystem::path&) {
  throw Error("no system audio decoder on this platform");
}

}  // namespace lirra::decoders
