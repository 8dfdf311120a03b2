#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "synthesis/engine.h"

namespace lirra {

// The one engine and the mutex that serializes every call into it: renders by the speech worker
// and the Speak/Save thread, and every load, close and replacement. A load waits for the line
// being rendered; a render waits for a load.
class SynthCore {
 public:
  explicit SynthCore(std::unique_ptr<SpeechEngine> engine);

  // _synth_lock. Hold it for every use of engine_locked() and replace_locked().
  std::mutex& mutex() { return mutex_; }
  SpeechEngine& engine_locked() { return *engine_; }
  // Swaps in a new engine; returns the old one so the caller can close it first.
  std::unique_ptr<SpeechEngine> replace_locked(std::unique_ptr<SpeechEngine> engine);

  // Guidance and timesteps passed to every synthesis.
  double cfg() const { return cfg_.load(); }
  void set_cfg(double cfg) { cfg_.store(cfg); }
  int steps() const { return steps_.load(); }
  void set_steps(int steps) { steps_.store(steps); }

  // Renders one line with an already resolved reference (nullopt: a random speaker) and
  // normalizes it. Any thread; throws what the engine throws.
  AudioClip render(const std::string& text, const std::optional<std::filesystem::path>& ref);

  // Renders each segment with the same reference under one hold of the lock (so a random voice
  // stays one speaker), joins them with 0.12 s of silence and normalizes once.
  AudioClip render_parts(const std::vector<std::string>& parts,
                         const std::optional<std::filesystem::path>& ref);

 private:
  std::mutex mutex_;
  std::unique_ptr<SpeechEngine> engine_;
  std::atomic<double> cfg_{2.0};
  std::atomic<int> steps_{10};
};

}  // namespace lirra
