#include "audio/clip_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lirra::sound {

namespace {

// Full scale as the WAV writer has it: +-32767, truncated toward zero.
template <class Int>
Int to_int(float value, double full_scale) {
  return static_cast<Int>(static_cast<double>(value) * full_scale);
}

void put_sample(std::byte* out, float value, SampleType type) {
  switch (type) {
    case SampleType::U8: {
      const auto v = static_cast<std::uint8_t>(to_int<int>(value, 127.0) + 128);
      std::memcpy(out, &v, sizeof v);
      return;
    }
    case SampleType::S16: {
      const auto v = to_int<std::int16_t>(value, 32767.0);
      std::memcpy(out, &v, sizeof v);
      return;
    }
    case SampleType::S32: {
      const auto v = to_int<std::int32_t>(value, 2147483647.0);
      std::memcpy(out, &v, sizeof v);
      return;
    }
    case SampleType::F32:
      std::memcpy(out, &value, sizeof value);
      return;
  }
}

}  // namespace

int PcmFormat::bytes_per_sample() const {
  switch (type) {
    case SampleType::U8:
      return 1;
    case SampleType::S16:
      return 2;
    case SampleType::S32:
    case SampleType::F32:
      return 4;
  }
  return 4;
}

ClipFeed::ClipFeed(std::span<const float> samples, int rate, double gain)
    : rate_(rate > 0 ? rate : 0) {
  if (rate_ == 0) return;
  samples_.resize(samples.size());
  const auto g = static_cast<float>(gain);
  std::transform(samples.begin(), samples.end(), samples_.begin(),
                 [g](float s) { return std::clamp(s * g, -1.0f, 1.0f); });
  format_.rate = rate_;
}

double ClipFeed::duration_s() const {
  return rate_ > 0 ? static_cast<double>(samples_.size()) / rate_ : 0.0;
}

double ClipFeed::position_s() const {
  return rate_ > 0 ? std::min(position_, static_cast<double>(samples_.size())) / rate_ : 0.0;
}

void ClipFeed::set_format(const PcmFormat& format) {
  format_ = format;
  format_.rate = std::max(1, format_.rate);
  format_.channels = std::max(1, format_.channels);
}

// Upsampling interpolates between neighbours; downsampling averages the source frames one
// output frame covers, which keeps what lies above the new Nyquist rate from folding back.
float ClipFeed::next_sample(double step) {
  const auto count = static_cast<double>(samples_.size());
  const auto index = static_cast<size_t>(position_);
  float value = 0;
  if (step <= 1.0) {
    const double frac = position_ - static_cast<double>(index);
    const float a = samples_[index];
    const float b = index + 1 < samples_.size() ? samples_[index + 1] : 0.0f;
    value = static_cast<float>(a + (b - a) * frac);
  } else {
    const auto end = static_cast<size_t>(std::min(count, std::ceil(position_ + step)));
    double sum = 0;
    for (size_t i = index; i < end; ++i) sum += samples_[i];
    value = static_cast<float>(sum / static_cast<double>(std::max<size_t>(1, end - index)));
  }
  position_ += step;
  return value;
}

size_t ClipFeed::read(std::span<std::byte> out) {
  const size_t frame_bytes = static_cast<size_t>(format_.bytes_per_frame());
  const size_t sample_bytes = static_cast<size_t>(format_.bytes_per_sample());
  const double step = static_cast<double>(rate_) / format_.rate;
  size_t written = 0;
  while (written + frame_bytes <= out.size() && !at_end()) {
    const float value = next_sample(step);
    for (int c = 0; c < format_.channels; ++c) {
      put_sample(out.data() + written + static_cast<size_t>(c) * sample_bytes, value, format_.type);
    }
    written += frame_bytes;
  }
  return written;
}

}  // namespace lirra::sound
