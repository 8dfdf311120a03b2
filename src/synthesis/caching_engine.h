#pragma once

#include <memory>

#include "synthesis/engine.h"

namespace lirra {

// Wraps the engine the factory builds and replays whole rendered utterances from the synthesis
// cache on an exact match. Everything but synthesize() is the inner engine's. A cache failure is
// only ever a miss.
class CachingEngine : public SpeechEngine {
 public:
  explicit CachingEngine(std::unique_ptr<SpeechEngine> inner);

  bool loaded() const override { return inner_->loaded(); }
  std::optional<std::string> device() const override { return inner_->device(); }
  int sample_rate() const override { return inner_->sample_rate(); }
  void load(const StatusFn& status, const FractionFn& fraction,
            const std::string& device = "cpu") override {
    inner_->load(status, fraction, device);
  }
  bool has_close() const override { return inner_->has_close(); }
  void close() override { inner_->close(); }

  AudioClip synthesize(const std::string& text,
                       const std::optional<std::filesystem::path>& ref_wav_path,
                       double cfg_value = 2.0, int timesteps = 10) override;

  SpeechEngine& inner() { return *inner_; }
  const SpeechEngine& inner() const { return *inner_; }

 private:
  std::unique_ptr<SpeechEngine> inner_;
};

}  // namespace lirra
