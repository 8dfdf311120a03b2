#include "audio/mf_pcm.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/decoders.h"
#include "base/error.h"

namespace lirra::mf_pcm {

namespace {

float sample_at(const char* p, int bits) {
  switch (bits) {
    case 8:
      return (static_cast<float>(static_cast<unsigned char>(*p)) - 128.0f) / 128.0f;
    case 16: {
      const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(p[0]) |
                                               static_cast<unsigned char>(p[1]) << 8);
      return static_cast<float>(v) / 32768.0f;
    }
    default: {
      const std::uint32_t u = static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) / 2147483648.0);
    }
  }
}

}  // namespace

std::string collect(const std::function<StreamRead()>& read_next) {
  std::string joined;
  int empty_in_a_row = 0;
  for (;;) {
    StreamRead read = read_next();
    if (read.end_of_stream) break;
    if (!read.data) {
      if (++empty_in_a_row > MAX_EMPTY_READS) break;
      continue;
    }
    empty_in_a_row = 0;
    if (joined.size() + read.data->size() > decoders::MAX_SAMPLES * sizeof(float)) {
      throw Error("Media Foundation audio too long");
    }
    joined += *read.data;
  }
  return joined;
}

AudioClip to_clip(std::string_view bytes, int bits, int channels, int sample_rate) {
  if (bytes.empty()) throw Error("Media Foundation produced no audio");
  if (bits != 8 && bits != 16 && bits != 32) {
    throw Error("unexpected PCM bit depth " + std::to_string(bits));
  }
  const std::size_t width = static_cast<std::size_t>(bits) / 8;
  const std::size_t per_frame = channels > 1 ? static_cast<std::size_t>(channels) : 1;
  const std::size_t frames = bytes.size() / width / per_frame;
  AudioClip clip;
  clip.sample_rate = sample_rate;
  clip.samples.resize(frames);
  const char* p = bytes.data();
  const auto divisor = static_cast<float>(per_frame);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < per_frame; ++c, p += width) sum += sample_at(p, bits);
    clip.samples[f] = per_frame == 1 ? sum : sum / divisor;
  }
  return clip;
}

}  // namespace lirra::mf_pcm
