#include "audio/playback.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "audio/player.h"
#include "audio/wav.h"
#include "base/files.h"
#include "base/process_ids.h"

namespace lirra::playback {

namespace {

namespace fs = std::filesystem;

// Hidden, with this process's id: ".lirra-clip-{pid}-{random}.wav".
constexpr std::string_view CLIP_PREFIX = ".lirra-clip-";

// The clip file now playing, and whether this process has swept the temp folder yet. Under the
// documented lock of playback, held through each play and stop so that the file kept is always
// the one the surviving player reads.
struct ClipFiles {
  std::mutex mutex;
  std::optional<fs::path> current;
  bool swept = false;
};

ClipFiles& clip_files() {
  static ClipFiles files;
  return files;
}

void remove_quietly(const std::optional<fs::path>& path) {
  std::error_code ignored;
  if (path) fs::remove(*path, ignored);
}

}  // namespace

void remove_abandoned_clips(const fs::path& dir) noexcept {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(CLIP_PREFIX)) continue;
    const std::string_view rest = std::string_view(name).substr(CLIP_PREFIX.size());
    const std::string digits(rest.substr(0, rest.find('-')));
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      continue;
    }
    if (process_alive(std::stol(digits))) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

namespace {

// Lock held.
void make_current(ClipFiles& files, std::optional<fs::path> path) {
  remove_quietly(std::exchange(files.current, std::move(path)));  // its player was stopped
}

}  // namespace

bool play(std::span<const float> samples, int sample_rate, double gain) {
  try {
    const fs::path dir = fs::temp_directory_path();
    ClipFiles& files = clip_files();
    const std::lock_guard lock(files.mutex);
    if (!std::exchange(files.swept, true)) remove_abandoned_clips(dir);
    const fs::path path = unique_temp_name(dir, CLIP_PREFIX, ".wav");
    // The system players have no per-clip volume, so the gain goes into the samples.
    write_file_atomic(path, encode_wav(samples, sample_rate, gain),
                      fs::perms::owner_read | fs::perms::owner_write);
    if (!platform::start(path)) {
      remove_quietly(path);
      return false;
    }
    make_current(files, path);
    return true;
  } catch (...) {
    return false;
  }
}

void stop() {
  ClipFiles& files = clip_files();
  const std::lock_guard lock(files.mutex);
  platform::stop();
  make_current(files, std::nullopt);
}

std::string player_name() {
  return platform::name();
}

}  // namespace lirra::playback
