#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"

// Audio files for decoder tests: hand-built WAVs with exact sample values, and encoded files
// made at test time with the ffmpeg command-line program.
namespace lirra::testing {

inline void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A RIFF/WAVE file with a 16-byte fmt chunk and the given raw sample bytes. `data_len`
// overrides the data chunk's length field (to make a header lie).
inline std::string make_wav(int format_tag, int channels, int rate, int bits,
                            const std::string& data,
                            std::optional<std::uint32_t> data_len = std::nullopt) {
  const int block = channels * bits / 8;
  std::string out = "RIFF";
  put_le(out, static_cast<std::uint32_t>(36 + data.size()), 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, static_cast<std::uint32_t>(format_tag), 2);
  put_le(out, static_cast<std::uint32_t>(channels), 2);
  put_le(out, static_cast<std::uint32_t>(rate), 4);
  // Byte rate in 64 bits: a hostile rate times the block size overflows an int.
  put_le(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(rate) * block), 4);
  put_le(out, static_cast<std::uint32_t>(block), 2);
  put_le(out, static_cast<std::uint32_t>(bits), 2);
  out += "data";
  put_le(out, data_len.value_or(static_cast<std::uint32_t>(data.size())), 4);
  out += data;
  return out;
}

// Runs ffmpeg with `args` (inputs and output included); false when ffmpeg is missing or fails.
inline bool run_ffmpeg(const std::vector<std::string>& args) {
  const auto ffmpeg = find_on_path("ffmpeg");
  if (!ffmpeg) return false;
  ProcessSpec spec;
  spec.program = *ffmpeg;
  spec.args = {"-hide_banner", "-loglevel", "error", "-y"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  const auto r = run_process(spec, std::chrono::seconds(60));
  return r.exit_code == 0;
}

// The lavfi source of a `seconds`-long 440 Hz sine at amplitude 0.5 on `channels` channels.
inline std::vector<std::string> sine_input(int rate, int channels, double seconds) {
  std::string expr = "0.5*sin(2*PI*440*t)";
  for (int c = 1; c < channels; ++c) expr += "|0.5*sin(2*PI*440*t)";
  return {"-f", "lavfi", "-i",
          "aevalsrc=" + expr + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds)};
}

// An encoded fixture kept in `dir` across test runs: made once with ffmpeg (into a temp name,
// then renamed, so tests running side by side never see half a file). nullopt when ffmpeg is
// missing or fails.
inline std::optional<std::filesystem::path> cached_fixture(const std::filesystem::path& dir,
                                                           const std::string& file,
                                                           std::vector<std::string> args) {
  const std::filesystem::path target = dir / file;
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) return target;
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path temp = unique_temp_name(dir, "tmp_", "_" + file);
  args.push_back(temp.string());
  if (!run_ffmpeg(args)) {
    std::filesystem::remove(temp, ec);
    return std::nullopt;
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) return std::nullopt;
  return target;
}

inline double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Frequency estimate from the rising zero crossings in [from, to).
inline double crossing_frequency(const std::vector<float>& s, std::size_t from, std::size_t to,
                                 int rate) {
  int rising = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) ++rising;
  }
  return rising * static_cast<double>(rate) / static_cast<double>(to - from);
}

}  // namespace lirra::testing
