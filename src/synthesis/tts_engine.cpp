#include "synthesis/tts_engine.h"

#include "base/error.h"
#include "base/text.h"
#include "synthesis/engine_factory.h"

namespace lirra {

std::string check_synthesis_call(bool loaded, const std::string& text) {
  if (!loaded) throw Error("engine not loaded; call load() first");
  std::string trimmed = trim(text);
  if (trimmed.empty()) throw Error("nothing to speak: text is empty");
  return trimmed;
}

void TtsEngine::load(const StatusFn&, const FractionFn&, const std::string&) {
  const std::string name = backend_name();
  if (name != "voxcpm") throw Error("unknown TTS backend: '" + name + "'");
  throw Error(
      "The in-process VoxCPM engine is not part of this build. Drop voxcpm_tts in the app's bin/ "
      "folder or set LIRRA_VOXCPM_CPP_BIN.");
}

AudioClip TtsEngine::synthesize(const std::string& text,
                                const std::optional<std::filesystem::path>&, double, int) {
  check_synthesis_call(loaded(), text);  // throws: this engine is never loaded
  return {};
}

}  // namespace lirra
