#include "synthesis/asr.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "audio/decode.h"
#include "audio/wav.h"
#include "base/env.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "store/config.h"
#include "store/paths.h"
#include "synthesis/models.h"

namespace lirra::asr {

namespace fs = std::filesystem;

namespace {

constexpr int ASR_RATE = 16000;
constexpr std::chrono::seconds WHISPER_TIMEOUT{300};
constexpr const char* PROGRAM_NAMES[] = {"whisper-cli.exe", "whisper-cli"};

// whisper.cpp sits in a folder of its own: it would load the differently built GPU libraries
// that the VoxCPM programs keep in bin/ if it lived beside them.
std::vector<fs::path> program_dirs() {
  std::vector<fs::path> dirs;
  if (const auto res = resource_dir()) dirs.push_back(*res / "whisper");
  dirs.push_back(base_dir() / "bin" / "whisper");
  return dirs;
}

std::optional<fs::path> find_model() {
  const std::string named = env_get_or(config::ENV_WHISPER_MODEL, "");
  if (!named.empty() && is_file(named)) return fs::path(named);
  return models::ensure_whisper_model();
}

// N x 16000 / rate rounded to the nearest integer, ties to even, in exact integer arithmetic.
std::size_t resampled_length(std::size_t n, int rate) {
  const auto num = static_cast<std::uint64_t>(n) * ASR_RATE;
  const auto den = static_cast<std::uint64_t>(rate);
  std::uint64_t q = num / den;
  const std::uint64_t twice_r = 2 * (num % den);
  if (twice_r > den || (twice_r == den && (q & 1) != 0)) ++q;
  return static_cast<std::size_t>(q);
}

// A fresh "….16k.wav" in the temp folder holding the clip at 16 kHz; nullopt on any failure,
// with nothing left behind.
std::optional<fs::path> write_16k_copy(const fs::path& wav_path) {
  const AudioClip clip = load_mono(wav_path);
  const std::vector<float> samples = clip.sample_rate == ASR_RATE
                                         ? clip.samples
                                         : _resample_to_16k(clip.samples, clip.sample_rate);
  const fs::path out = create_unique_file(fs::temp_directory_path(), "lirra_asr_", ".16k.wav");
  try {
    save_wav(out, samples, ASR_RATE);
  } catch (...) {
    std::error_code ec;
    fs::remove(out, ec);
    return std::nullopt;
  }
  return out;
}

bool is_blank(UChar32 c) {
  // Python's notion of white space: the Unicode property plus the ASCII separators 0x1C-0x1F.
  return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::optional<fs::path> find_whisper_bin() {
  const std::string named = env_get_or(config::ENV_WHISPER_BIN, "");
  if (!named.empty() && is_file(named)) return fs::path(named);
  for (const fs::path& dir : program_dirs()) {
    for (const char* name : PROGRAM_NAMES) {
      if (is_file(dir / name)) return dir / name;
    }
  }
  return std::nullopt;  // the system search path is not searched
}

bool available() {
  try {
    return find_whisper_bin().has_value();
  } catch (...) {
    return false;
  }
}

std::vector<float> _resample_to_16k(std::span<const float> samples, int sample_rate) {
  const std::size_t n = samples.size();
  if (n == 0 || sample_rate <= 0 || sample_rate == ASR_RATE) {
    return {samples.begin(), samples.end()};
  }
  const std::size_t m = resampled_length(n, sample_rate);
  std::vector<float> out(m);
  const double step = static_cast<double>(n) / static_cast<double>(m);
  for (std::size_t k = 0; k < m; ++k) {
    const double pos = static_cast<double>(k) * step;
    const auto i = static_cast<std::size_t>(pos);
    if (i + 1 >= n) {
      out[k] = samples[n - 1];
      continue;
    }
    const double a = samples[i];
    const double b = samples[i + 1];
    out[k] = static_cast<float>(a + (b - a) * (pos - static_cast<double>(i)));
  }
  return out;
}

std::optional<std::string> _clean_transcript(std::string_view raw) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (raw.starts_with(BOM)) raw.remove_prefix(BOM.size());
  const std::string text = sanitize_utf8(raw);
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (is_blank(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> transcribe(const fs::path& wav_path, const std::string& language) {
  try {
    const auto program = find_whisper_bin();
    if (!program) return std::nullopt;
    const auto model = find_model();
    if (!model) return std::nullopt;
    const auto input = write_16k_copy(wav_path);
    if (!input) return std::nullopt;
    const FileRemover remove_input(*input);
    const fs::path out_base = input->string() + ".asr";
    const FileRemover remove_transcript(out_base.string() + ".txt");

    ProcessSpec spec;
    spec.program = *program;
    spec.args = {"-m",  model->string(),
                 "-f",  input->string(),
                 "-nt", "-otxt",
                 "-of", out_base.string(),
                 "-l",  language.empty() ? "auto" : language};
    run_process(spec, WHISPER_TIMEOUT);  // the exit code says nothing the text file does not

    const auto raw = read_file(remove_transcript.path());
    if (!raw) return std::nullopt;
    return _clean_transcript(*raw);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lirra::asr
