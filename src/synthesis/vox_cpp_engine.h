#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "synthesis/engine.h"
#include "synthesis/engine_factory.h"

namespace lirra {

// The per-call engine (backend "voxcpm_cpp"): every synthesize() runs voxcpm_tts once on the GGUF
// model and reads back its WAV, so nothing stays in memory between utterances. In GPU mode a
// failed or hung GPU run falls back to the CPU for that one utterance.
class VoxCppEngine : public SpeechEngine {
 public:
  static constexpr int SAMPLE_RATE = 48000;

  // Time-outs default to the ones read at start.
  explicit VoxCppEngine(EngineTimeouts timeouts = engine_timeouts());

  bool loaded() const override { return program_.has_value() && gguf_.has_value(); }
  std::optional<std::string> device() const override { return device_; }
  int sample_rate() const override { return SAMPLE_RATE; }

  // Locates voxcpm_tts and the GGUF file (downloading it once). Starts no process.
  void load(const StatusFn& status, const FractionFn& fraction,
            const std::string& device = "cpu") override;

  AudioClip synthesize(const std::string& text,
                       const std::optional<std::filesystem::path>& ref_wav_path,
                       double cfg_value = 2.0, int timesteps = 10) override;

  const std::optional<std::filesystem::path>& program_path() const { return program_; }
  const std::optional<std::filesystem::path>& gguf_path() const { return gguf_; }
  const EngineTimeouts& timeouts() const { return timeouts_; }

 private:
  struct Run {
    int exit_code = -1;
    std::string out;
    std::string err;
    bool succeeded = false;
  };
  Run run_once(const std::vector<std::string>& args, const std::filesystem::path& output,
               double timeout_s, const std::vector<std::string>& env) const;

  EngineTimeouts timeouts_;
  std::optional<std::filesystem::path> program_;
  std::optional<std::filesystem::path> gguf_;
  std::optional<std::string> device_;
};

// "voxcpm.cpp failed (exit {code}): {tail}" with the last 500 characters of the error output, or
// of the standard output when the error output is empty.
std::string voxcpm_failure_message(int exit_code, const std::string& out, const std::string& err);

}  // namespace lirra
