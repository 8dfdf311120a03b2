// Backend name -> engine.

#include "synthesis/engine_factory.h"
#include "synthesis/remote_engine.h"
#include "synthesis/tts_engine.h"
#include "synthesis/vox_cpp_engine.h"
#include "synthesis/vox_server_engine.h"

namespace lirra {

std::unique_ptr<SpeechEngine> make_backend_engine(const std::string& backend) {
  if (backend == "voxcpm_cpp") return std::make_unique<VoxCppEngine>();
  if (backend == "voxcpm_server") return std::make_unique<VoxServerEngine>();
  if (backend == "remote") return std::make_unique<RemoteEngine>();
  return std::make_unique<TtsEngine>();
}

}  // namespace lirra
