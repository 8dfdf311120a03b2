#include "synthesis/engine_wav.h"

#include "base/error.h"
#include "base/files.h"

namespace lirra {

AudioClip _pcm_from_wav(const std::filesystem::path& file) {
  const auto bytes = read_file(file);
  if (!bytes) throw Error("cannot read WAV file " + file.string());
  return _pcm_from_wav_bytes(*bytes);
}

AudioClip _pcm_from_wav_bytes(std::string_view bytes) {
  return decode_wav_pcm16(bytes);
}

std::string _wav_bytes(std::span<const float> samples, int sample_rate) {
  return encode_wav(samples, sample_rate);
}

}  // namespace lirra
