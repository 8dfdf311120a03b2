#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/wav.h"

// The system-independent half of the Media Foundation decoder: the read loop's rules and the
// conversion of the integer PCM it negotiates. Kept apart so that it is tested everywhere.
namespace lirra::mf_pcm {

// One ReadSample result: the end-of-stream flag, and the sample's bytes when a sample came.
struct StreamRead {
  bool end_of_stream = false;
  std::optional<std::string> data;
};

// Reads without a sample (gaps, stream ticks) tolerated in a row; one more ends the decode
// with what was read.
inline constexpr int MAX_EMPTY_READS = 64;

// Joins the bytes of every read until the end of the stream (bytes that come with the end
// flag are not used) or until more than MAX_EMPTY_READS reads in a row bring no sample.
// Errors of `read_next` pass through.
std::string collect(const std::function<StreamRead()>& read_next);

// Signed 16-bit / 32-bit or unsigned 8-bit little-endian PCM to mono: a trailing incomplete
// frame is dropped and the channels of each frame are averaged. Throws lirra::Error
// "Media Foundation produced no audio" for no bytes and "unexpected PCM bit depth {bits}".
AudioClip to_clip(std::string_view bytes, int bits, int channels, int sample_rate);

}  // namespace lirra::mf_pcm
