#include "synthesis/engine_wav.h"

#include <cstdint>

#include "base/error.h"
#include "base/files.h"

namespace lirra {

AudioClip _pcm_from_wav(const std::filesystem::path& file) {
  const auto bytes = read_file(file);
  if (!bytes) throw Error("cannot read WAV file " + file.string());
  return _pcm_from_wav_bytes(*bytes);
}

AudioClip _pcm_from_wav_bytes(std::string_view bytes) {
  const auto wav = parse_wav(bytes);
  if (!wav || wav->channels != 1 || wav->bits_per_sample != 16) {
    return decode_wav_pcm16(bytes);  // other layouts, and the error messages
  }
  // Mono 16-bit, the form every engine writes: one straight pass the compiler can vectorise
  // (the bytes and the floats do not alias).
  AudioClip clip;
  clip.sample_rate = wav->sample_rate;
  const size_t count = wav->data.size() / 2;
  clip.samples.resize(count);
  const unsigned char* __restrict p = reinterpret_cast<const unsigned char*>(wav->data.data());
  float* __restrict out = clip.samples.data();
  for (size_t i = 0; i < count; ++i) {
    const auto v = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8));
    out[i] = static_cast<float>(v) * (1.0f / 32768.0f);  // exact: a power of two
  }
  return clip;
}

std::string _wav_bytes(std::span<const float> samples, int sample_rate) {
  return encode_wav(samples, sample_rate);
}

}  // namespace lirra
