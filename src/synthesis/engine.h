#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/wav.h"

namespace lirra {

// Progress callbacks of long operations; both optional, called on the worker thread.
using StatusFn = std::function<void(const std::string&)>;
using FractionFn = std::function<void(double)>;

// The one seam every voice comes out of. An engine object is used by one thread at a time.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  virtual bool loaded() const = 0;
  // "cpu", "cuda" or "mps" (the LAN engine: the remote machine's); nullopt before load.
  virtual std::optional<std::string> device() const = 0;
  virtual int sample_rate() const = 0;

  // Makes the engine ready for `device`. May block for minutes. Throws lirra::Error.
  virtual void load(const StatusFn& status, const FractionFn& fraction,
                    const std::string& device = "cpu") = 0;

  // Renders `text`; nullopt reference means the engine's own (random) speaker.
  // Throws lirra::Error.
  virtual AudioClip synthesize(const std::string& text,
                               const std::optional<std::filesystem::path>& ref_wav_path,
                               double cfg_value = 2.0, int timesteps = 10) = 0;

  // Only the resident server engine has close(); callers check has_close() or ignore failures.
  virtual bool has_close() const { return false; }
  virtual void close() {}
};

}  // namespace lirra
