#include "pipeline/synth_core.h"

namespace lirra {

SynthCore::SynthCore(std::unique_ptr<SpeechEngine> engine) : engine_(std::move(engine)) {}

std::unique_ptr<SpeechEngine> SynthCore::replace_locked(std::unique_ptr<SpeechEngine> engine) {
  std::swap(engine_, engine);
  return engine;
}

AudioClip SynthCore::render(const std::string& text,
                            const std::optional<std::filesystem::path>& ref) {
  const double cfg_value = cfg();
  const int timesteps = steps();
  AudioClip clip;
  {
    const std::lock_guard lock(mutex_);
    clip = engine_->synthesize(text, ref, cfg_value, timesteps);
  }
  clip.samples = normalize(clip.samples);
  return clip;
}

AudioClip SynthCore::render_parts(const std::vector<std::string>& parts,
                                  const std::optional<std::filesystem::path>& ref) {
  if (parts.size() == 1) return render(parts.front(), ref);
  const double cfg_value = cfg();
  const int timesteps = steps();
  std::vector<std::optional<std::vector<float>>> pieces;
  pieces.reserve(parts.size());
  int rate = 0;
  {
    const std::lock_guard lock(mutex_);
    for (const std::string& part : parts) {
      AudioClip piece = engine_->synthesize(part, ref, cfg_value, timesteps);
      rate = piece.sample_rate;
      pieces.emplace_back(std::move(piece.samples));
    }
  }
  AudioClip joined;
  joined.sample_rate = rate;
  joined.samples = normalize(join_segments(pieces, rate));
  return joined;
}

}  // namespace lirra
