#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace lirra::sound {

// How a device stream lays out its samples.
enum class SampleType { U8, S16, S32, F32 };

struct PcmFormat {
  int rate = 48000;
  int channels = 1;
  SampleType type = SampleType::F32;

  int bytes_per_sample() const;
  int bytes_per_frame() const { return bytes_per_sample() * channels; }
  bool operator==(const PcmFormat&) const = default;
};

// A clip in memory on its way to a device: a copy of the mono samples with the gain baked in,
// handed out in whatever format and rate the device stream takes (converted, resampled and
// copied to every channel on the fly). One reader at a time.
class ClipFeed {
 public:
  // A rate of 0 or less makes an empty feed.
  ClipFeed(std::span<const float> samples, int rate, double gain);

  int rate() const { return rate_; }
  size_t frames() const { return samples_.size(); }
  double duration_s() const;

  // The stream's format; the position is kept, so a clip can go on in another format.
  void set_format(const PcmFormat& format);
  const PcmFormat& format() const { return format_; }

  // Fills `out` with whole frames of the stream's format; returns the bytes written, 0 at the end.
  size_t read(std::span<std::byte> out);
  bool at_end() const { return position_ >= static_cast<double>(samples_.size()); }
  // Seconds of the clip handed out so far.
  double position_s() const;

 private:
  float next_sample(double step);

  std::vector<float> samples_;  // gain applied, clamped to -1..1
  int rate_ = 0;
  PcmFormat format_;
  double position_ = 0;  // in source frames
};

}  // namespace lirra::sound
