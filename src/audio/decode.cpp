#include "audio/decode.h"

#include <cmath>
#include <exception>
#include <string>

#include "audio/decoders.h"
#include "base/error.h"
#include "base/files.h"

namespace lirra {

namespace decoders {

AudioClip wav16(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  if (!bytes) throw Error("cannot read " + path.filename().string());
  return decode_wav_pcm16(*bytes);
}

}  // namespace decoders

namespace {

std::string utf8_base_name(const std::filesystem::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

using Decoder = AudioClip (*)(const std::filesystem::path&);

// In order of preference; the first that gives audio wins.
constexpr Decoder DECODER_CHAIN[] = {decoders::sndfile, decoders::ffmpeg, decoders::wav16,
                                     decoders::system};

AudioClip checked(AudioClip clip) {
  if (clip.sample_rate <= 0) throw Error("no sample rate");
  if (clip.samples.empty()) throw Error("no audio");
  return clip;
}

}  // namespace

AudioClip load_mono(const std::filesystem::path& path) {
  std::exception_ptr last_failure;
  for (const Decoder decode : DECODER_CHAIN) {
    try {
      return checked(decode(path));
    } catch (...) {
      last_failure = std::current_exception();  // quietly on to the next decoder
    }
  }
  const Error failure("Couldn't read audio from " + utf8_base_name(path) +
                      ". The file may be corrupt or not an audio file. Try a different clip "
                      "(WAV, MP3, M4A, FLAC, OGG, OPUS and WMA all work).");
  try {
    std::rethrow_exception(last_failure);
  } catch (...) {
    std::throw_with_nested(failure);  // the last decoder's error stays attached as the cause
  }
}

std::filesystem::path prepare_reference(const std::filesystem::path& path,
                                        const std::filesystem::path& out_path, double max_seconds) {
  AudioClip clip = load_mono(path);
  if (max_seconds > 0) {
    const double limit = std::floor(max_seconds * clip.sample_rate);
    if (static_cast<double>(clip.samples.size()) > limit) {
      clip.samples.resize(static_cast<std::size_t>(limit));
    }
  }
  return save_wav(out_path, normalize(clip.samples), clip.sample_rate);
}

std::filesystem::path prepare_sound(const std::filesystem::path& path,
                                    const std::filesystem::path& out_path) {
  return prepare_reference(path, out_path, 0);  // 0: no length limit
}

}  // namespace lirra
