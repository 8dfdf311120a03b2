/*
 * Turns WAV bytes into a mono float clip for voice cloning. parse_wav supplies the header fields
 * and the data, and the format and sample width are then checked. Each frame's channels are
 * converted to floats and averaged. read_reference only loads the file and hands it to
 * parse_reference, and the clip also carries a fingerprint of the whole file's bytes.
 */
#include "reference_audio.h"

#include <cstring>
#include <stdexcept>

#include "audio/wav.h"
#include "base/files.h"
#include "voice_choice.h"

namespace lirra::voxcpm {

namespace {

constexpr int FORMAT_PCM = 1;
constexpr int FORMAT_FLOAT = 3;
constexpr int FORMAT_EXTENSIBLE = 0xFFFE;

float sample_at(const unsigned char* p, int bits, bool is_float) {
  switch (bits) {
    case 8:
      // 8-bit WAV samples are unsigned with 128 as zero: byte 0 gives -1.0 and byte 255 about
      // 0.99.
      return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<float>(v) / 32768.0f;
    }
    case 24: {
      // The three bytes fill the top of a 32-bit word and an arithmetic right shift by 8 restores
      // the sign; bytes 00 00 80 give -8388608, that is -1.0.
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                             static_cast<uint32_t>(p[1]) << 16 |
                                             static_cast<uint32_t>(p[2]) << 24) >>
                        8;
      return static_cast<float>(v) / 8388608.0f;
    }
    // This branch is reached only for 32 bits, the one width left after parse_reference's check.
    default: {
      if (is_float) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      }
      int32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
  }
}

}  // namespace

ReferenceClip read_reference(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  if (!bytes) throw std::runtime_error("cannot read reference audio " + path.string());
  return parse_reference(*bytes, path.string());
}

ReferenceClip parse_reference(std::string_view bytes, const std::string& name) {
  const auto wav = parse_wav(bytes);
  if (!wav) throw std::runtime_error("reference audio is not a WAV file: " + name);
  // An extensible header's sub-format is not exposed by parse_wav; such files are integer PCM in
  // practice.
  const bool is_float = wav->format_tag == FORMAT_FLOAT;
  const bool pcm = wav->format_tag == FORMAT_PCM || wav->format_tag == FORMAT_EXTENSIBLE;
  const int bits = wav->bits_per_sample;
  const bool width_ok =
      is_float ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if ((!pcm && !is_float) || !width_ok || wav->sample_rate <= 0) {
    throw std::runtime_error("unsupported reference audio format (format " +
                             std::to_string(wav->format_tag) + ", " + std::to_string(bits) +
                             "-bit): " + name);
  }
  const size_t channels = static_cast<size_t>(wav->channels);
  const size_t width = static_cast<size_t>(bits / 8);
  // A trailing partial frame is dropped: 1001 bytes of 16-bit stereo give 250 frames.
  const size_t frames = wav->data.size() / (width * channels);
  ReferenceClip clip;
  clip.sample_rate = wav->sample_rate;
  // The fingerprint covers the whole file, header included, so the same audio encoded differently
  // gets a different fingerprint.
  clip.fingerprint = fingerprint_of(bytes);
  clip.samples.resize(frames);
  const auto* p = reinterpret_cast<const unsigned char*>(wav->data.data());
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < channels; ++c, p += width) sum += sample_at(p, bits, is_float);
    clip.samples[f] = sum / static_cast<float>(channels);
  }
  return clip;
}

}  // namespace lirra::voxcpm
