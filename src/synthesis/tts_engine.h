#pragma once

#include <optional>
#include <string>

#include "synthesis/engine.h"

namespace lirra {

// The in-process engine (backend "voxcpm"). This build carries no in-process runtime, so load()
// always fails: with "unknown TTS backend: '<name>'" when another name is selected (the factory
// builds this engine for every name it does not know), otherwise with a message that points to
// voxcpm_tts.
class TtsEngine : public SpeechEngine {
 public:
  static constexpr int INITIAL_SAMPLE_RATE = 24000;

  bool loaded() const override { return false; }
  std::optional<std::string> device() const override { return device_; }
  int sample_rate() const override { return INITIAL_SAMPLE_RATE; }
  void load(const StatusFn& status, const FractionFn& fraction,
            const std::string& device = "cpu") override;
  AudioClip synthesize(const std::string& text,
                       const std::optional<std::filesystem::path>& ref_wav_path,
                       double cfg_value = 2.0, int timesteps = 10) override;

 private:
  std::optional<std::string> device_;
};

// The checks every engine's synthesize() starts with. Throws lirra::Error "engine not loaded;
// call load() first", then "nothing to speak: text is empty"; returns the trimmed text.
std::string check_synthesis_call(bool loaded, const std::string& text);

}  // namespace lirra
