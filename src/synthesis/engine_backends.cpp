// Backend name -> engine. The resident server engine ("voxcpm_server") and the LAN engine
// ("remote") are added here as cases of their own; until then those names get TtsEngine, whose
// load() refuses them as unknown backends.

#include "synthesis/engine_factory.h"
#include "synthesis/tts_engine.h"
#include "synthesis/vox_cpp_engine.h"

namespace lirra {

std::unique_ptr<SpeechEngine> make_backend_engine(const std::string& backend) {
  if (backend == "voxcpm_cpp") return std::make_unique<VoxCppEngine>();
  return std::make_unique<TtsEngine>();
}

}  // namespace lirra
