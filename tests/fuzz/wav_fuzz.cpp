// libFuzzer target: the RIFF/WAVE chunk walker and the 16-bit PCM reader.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/wav.h"
#include "base/error.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto layout = lirra::parse_wav(bytes)) {
    // The data view never reaches outside the input.
    check(layout->data.data() >= bytes.data());
    check(layout->data.data() + layout->data.size() <= bytes.data() + bytes.size());
    check(layout->channels > 0);
  }
  try {
    const lirra::AudioClip clip = lirra::decode_wav_pcm16(bytes);
    for (const float s : clip.samples) check(std::isfinite(s) && s >= -1.0f && s < 1.0f);
  } catch (const lirra::Error&) {
    // A clear refusal is the expected answer to a malformed file.
  }
  return 0;
}
