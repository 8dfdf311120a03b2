#include "audio/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "base/files.h"

namespace lirra {

namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

uint32_t get_u32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t get_u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

std::string wav_header(size_t sample_count, double sample_rate) {
  const uint32_t rate = sample_rate > 0 ? static_cast<uint32_t>(sample_rate) : 0;
  const uint32_t data_len = static_cast<uint32_t>(sample_count * 2);
  std::string h;
  h.reserve(44 + data_len);
  h += "RIFF";
  put_u32(h, 36 + data_len);
  h += "WAVEfmt ";
  put_u32(h, 16);
  put_u16(h, 1);  // PCM
  put_u16(h, 1);  // mono
  put_u32(h, rate);
  put_u32(h, rate * 2);
  put_u16(h, 2);
  put_u16(h, 16);
  h += "data";
  put_u32(h, data_len);
  return h;
}

int16_t to_pcm(float s) {
  const float clipped = std::clamp(s, -1.0f, 1.0f);
  return static_cast<int16_t>(clipped * 32767.0f);  // truncation toward zero
}

}  // namespace

std::vector<int16_t> _to_int16(std::span<const float> samples) {
  std::vector<int16_t> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), to_pcm);
  return out;
}

std::string encode_wav_int16(std::span<const int16_t> samples, double sample_rate) {
  std::string out = wav_header(samples.size(), sample_rate);
  const size_t at = out.size();
  out.resize(at + samples.size() * 2);
  char* p = out.data() + at;
  for (const int16_t v : samples) {
    const auto u = static_cast<uint16_t>(v);
    *p++ = static_cast<char>(u & 0xFF);
    *p++ = static_cast<char>(u >> 8);
  }
  return out;
}

std::string encode_wav(std::span<const float> samples, double sample_rate, double gain) {
  std::string out = wav_header(samples.size(), sample_rate);
  const size_t at = out.size();
  out.resize(at + samples.size() * 2);
  char* p = out.data() + at;
  const auto g = static_cast<float>(gain);
  for (const float s : samples) {
    const auto u = static_cast<uint16_t>(to_pcm(gain == 1.0 ? s : s * g));
    *p++ = static_cast<char>(u & 0xFF);
    *p++ = static_cast<char>(u >> 8);
  }
  return out;
}

std::filesystem::path save_wav(const std::filesystem::path& path, std::span<const float> samples,
                               double sample_rate) {
  write_file_atomic(path, encode_wav(samples, sample_rate));
  return path;
}

std::vector<float> normalize(std::span<const float> samples, double target_rms, double peak_limit) {
  std::vector<float> out(samples.begin(), samples.end());
  if (out.empty()) return out;
  double sum_sq = 0.0;
  for (const float s : out) sum_sq += static_cast<double>(s) * s;
  const double rms = std::sqrt(sum_sq / static_cast<double>(out.size()));
  if (rms > 1e-5) {
    const auto scale = static_cast<float>(target_rms / rms);
    for (float& s : out) s *= scale;
  }
  float peak = 0.0f;
  for (const float s : out) peak = std::max(peak, std::fabs(s));
  if (peak > peak_limit) {
    const auto scale = static_cast<float>(peak_limit / peak);
    for (float& s : out) s *= scale;
  }
  return out;
}

std::vector<float> join_segments(std::span<const std::optional<std::vector<float>>> chunks,
                                 int sample_rate, double gap_s) {
  std::vector<float> out;
  const auto gap = static_cast<size_t>(std::max(0.0, gap_s) * sample_rate);
  bool first = true;
  for (const auto& chunk : chunks) {
    if (!chunk || chunk->empty()) continue;
    if (!first && gap > 0) out.insert(out.end(), gap, 0.0f);
    out.insert(out.end(), chunk->begin(), chunk->end());
    first = false;
  }
  return out;
}

std::vector<float> _apply_gain(std::vector<float> samples, double gain) {
  if (gain == 1.0) return samples;
  const auto g = static_cast<float>(gain);
  for (float& s : samples) s *= g;
  return samples;
}

std::optional<WavLayout> parse_wav(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
  WavLayout w;
  bool have_fmt = false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string_view id = b.substr(at, 4);
    const uint32_t len = get_u32(b, at + 4);
    const size_t body = at + 8;
    if (id == "fmt ") {
      if (len < 16 || body + 16 > b.size()) return std::nullopt;
      w.format_tag = get_u16(b, body);
      w.channels = get_u16(b, body + 2);
      w.sample_rate = static_cast<int>(get_u32(b, body + 4));
      w.bits_per_sample = get_u16(b, body + 14);
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt || w.channels <= 0) return std::nullopt;
      const size_t available = b.size() - body;
      w.truncated = len > available;
      w.data = b.substr(body, std::min<size_t>(len, available));
      return w;
    }
    at = body + len + (len & 1);  // chunks are word-aligned
  }
  return std::nullopt;
}

AudioClip decode_wav_pcm16(std::string_view bytes) {
  const auto w = parse_wav(bytes);
  if (!w) throw Error("not a WAV file (RIFF/WAVE header missing or damaged)");
  return decode_wav_pcm16(*w);
}

AudioClip decode_wav_pcm16(const WavLayout& w) {
  if (w.bits_per_sample != 16) {
    throw Error("unexpected WAV sample width " + std::to_string(w.bits_per_sample) +
                "-bit (expected 16-bit PCM)");
  }
  // A clip without a positive rate has no length and cannot be played or resampled.
  if (w.sample_rate <= 0) throw Error("unusable WAV sample rate " + std::to_string(w.sample_rate));
  AudioClip clip;
  clip.sample_rate = w.sample_rate;
  if (w.channels == 1) {
    // Mono, the form every engine writes: one straight pass the compiler can vectorise (the
    // bytes and the floats do not alias).
    const size_t count = w.data.size() / 2;
    clip.samples.resize(count);
    const unsigned char* __restrict p = reinterpret_cast<const unsigned char*>(w.data.data());
    float* __restrict out = clip.samples.data();
    for (size_t i = 0; i < count; ++i) {
      const auto v = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8));
      out[i] = static_cast<float>(v) * (1.0f / 32768.0f);  // exact: a power of two
    }
    return clip;
  }
  const size_t channels = static_cast<size_t>(w.channels);
  const size_t frames = w.data.size() / (2 * channels);
  clip.samples.resize(frames);
  const char* p = w.data.data();
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < channels; ++c, p += 2) {
      int16_t v;
      std::memcpy(&v, p, 2);  // little-endian host
      sum += static_cast<float>(v) / 32768.0f;
    }
    clip.samples[f] = channels == 1 ? sum : sum / static_cast<float>(channels);
  }
  return clip;
}

}  // namespace lirra
