#include "synthesis/caching_engine.h"

#include "base/text.h"
#include "synthesis/tts_cache.h"

namespace lirra {

CachingEngine::CachingEngine(std::unique_ptr<SpeechEngine> inner) : inner_(std::move(inner)) {}

AudioClip CachingEngine::synthesize(const std::string& text,
                                    const std::optional<std::filesystem::path>& ref_wav_path,
                                    double cfg_value, int timesteps) {
  const std::string trimmed = trim(text);
  if (trimmed.empty() || !tts_cache::enabled()) {
    return inner_->synthesize(text, ref_wav_path, cfg_value, timesteps);
  }
  if (!ref_wav_path) {
    // The random voice is a new speaker on every render: never stored.
    tts_cache::record(tts_cache::Outcome::bypass);
    return inner_->synthesize(text, ref_wav_path, cfg_value, timesteps);
  }
  const std::string key = tts_cache::key(trimmed, ref_wav_path, cfg_value, timesteps,
                                         inner_->sample_rate(), tts_cache::model_fingerprint());
  if (auto hit = tts_cache::get(key)) {
    tts_cache::record(tts_cache::Outcome::hit);
    return std::move(*hit);
  }
  tts_cache::record(tts_cache::Outcome::miss);
  AudioClip clip = inner_->synthesize(text, ref_wav_path, cfg_value, timesteps);
  tts_cache::put(key, clip.samples, clip.sample_rate);
  return clip;
}

}  // namespace lirra
