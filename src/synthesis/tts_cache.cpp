#include "synthesis/tts_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <tuple>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "library/voices.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/settings.h"
#include "synthesis/engine_factory.h"
#include "synthesis/engine_wav.h"
#include "synthesis/models.h"

namespace lirra::tts_cache {

namespace fs = std::filesystem;

namespace {

constexpr const char* FIELD_SEPARATOR = "\x1F";
constexpr std::size_t REF_DIGITS = 16;

// Per-process state.
std::atomic<std::uint64_t> g_hits{0};
std::atomic<std::uint64_t> g_misses{0};
std::atomic<std::uint64_t> g_bypass{0};

struct RunningTotal {
  std::optional<fs::path> folder;
  std::uintmax_t bytes = 0;
};
std::mutex g_total_mutex;  // process-wide: guards g_total
RunningTotal g_total;

bool is_key(const std::string& key) {
  return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool ends_with_wav(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0;
}

void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

struct Entry {
  fs::file_time_type mtime;
  std::uintmax_t size;
  fs::path path;
};

std::vector<Entry> list_entries(const fs::path& folder) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!ends_with_wav(it->path()) || !it->is_regular_file(e)) continue;
    const auto size = it->file_size(e);
    if (e) continue;
    const auto mtime = it->last_write_time(e);
    if (e) continue;
    entries.push_back({mtime, size, it->path()});
  }
  return entries;
}

// Refreshes the recency of an entry that has not been touched for an hour.
void touch_if_stale(const fs::path& file) {
  std::error_code ec;
  const auto mtime = fs::last_write_time(file, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  if (now - mtime > std::chrono::duration<double>(TOUCH_INTERVAL_S)) {
    fs::last_write_time(file, now, ec);
  }
}

double cap_megabytes() {
  if (const auto text = env_get(config::ENV_TTS_CACHE_MB)) {
    const auto mb = parse_double(*text);
    return mb.value_or(DEFAULT_CAP_MB);
  }
  const double mb = settings::get_number("tts_cache_mb", DEFAULT_CAP_MB);
  return std::isfinite(mb) ? mb : DEFAULT_CAP_MB;
}

}  // namespace

fs::path cache_dir() {
  const fs::path dir = user_data_dir() / "tts_cache";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

bool enabled() {
  if (const auto text = env_get(config::ENV_TTS_CACHE)) {
    const std::string v = trim_lower(*text);
    return !(v.empty() || v == "0" || v == "false" || v == "no" || v == "off");
  }
  return settings::get_bool("tts_cache_enabled", true);
}

std::int64_t cap_bytes() {
  const double bytes = std::trunc(cap_megabytes() * 1048576.0);
  if (bytes <= 0) return 0;
  if (bytes >= 9.0e18) return INT64_MAX;
  return static_cast<std::int64_t>(bytes);
}

std::string model_fingerprint() {
  const std::string backend = backend_name();
  std::string model;
  if (backend == "remote") {
    model = "remote:" + env_get_or(config::ENV_REMOTE_HOST, "");
  } else if (backend == "voxcpm_cpp" || backend == "voxcpm_server") {
    model = models::gguf_fingerprint_name();
  } else {
    model = models::model_id();
  }
  return backend + "::" + model;
}

std::string reference_fingerprint(const std::optional<fs::path>& ref_wav_path) {
  if (!ref_wav_path) return "default";
  if (const auto digest = sha256_file_hex(*ref_wav_path)) {
    // Fast mode speaks with the transcript: a corrected one must not meet lines made before.
    const auto edited = voices::edited_transcript(*ref_wav_path);
    return "ref:" + digest->substr(0, REF_DIGITS) +
           (edited ? ":" + sha256_hex(*edited).substr(0, REF_DIGITS) : "");
  }
  return "path:" + ref_wav_path->string();
}

std::string key(const std::string& text, const std::optional<fs::path>& ref_wav_path,
                double cfg_value, int timesteps, int sample_rate, const std::string& model_fp) {
  const std::string fields[] = {KEY_VERSION,
                                trim(text),
                                format_g6(cfg_value),
                                std::to_string(timesteps),
                                std::to_string(sample_rate),
                                model_fp,
                                reference_fingerprint(ref_wav_path)};
  std::string joined = fields[0];
  for (std::size_t i = 1; i < std::size(fields); ++i) {
    joined += FIELD_SEPARATOR;
    joined += fields[i];
  }
  return sha256_hex(joined);
}

std::optional<AudioClip> get(const std::string& key) {
  if (!is_key(key)) return std::nullopt;
  const fs::path file = cache_dir() / (key + ".wav");
  const auto bytes = read_file(file);
  if (!bytes) {
    remove_quietly(file);  // unreadable: a missing file makes this a no-op
    return std::nullopt;
  }
  const auto wav = parse_wav(*bytes);
  if (!wav || wav->truncated || wav->sample_rate <= 0 || wav->data.size() % 2 != 0) {
    remove_quietly(file);
    return std::nullopt;
  }
  if (wav->channels != 1 || wav->bits_per_sample != 16 || wav->format_tag != 1) {
    return std::nullopt;  // well-formed but not ours to read: keep it
  }
  AudioClip clip = decode_wav_pcm16(*wav);
  touch_if_stale(file);
  return clip;
}

void put(const std::string& key, std::span<const float> samples, int sample_rate) {
  if (!is_key(key)) return;
  const fs::path folder = cache_dir();
  const fs::path target = folder / (key + ".wav");
  // The temp name ends in ".tmp", so a sweep never counts or deletes a store under way.
  if (!try_write_file_atomic(target, encode_wav(samples, sample_rate),
                             fs::perms::owner_read | fs::perms::owner_write)) {
    return;
  }

  const std::int64_t cap = cap_bytes();
  const std::lock_guard lock(g_total_mutex);
  if (!g_total.folder || *g_total.folder != folder) {
    g_total = {folder, folder_size(folder)};
  } else {
    g_total.bytes += file_size_or_zero(target);
  }
  if (cap > 0 && g_total.bytes > static_cast<std::uintmax_t>(cap)) {
    g_total.bytes = evict(folder, static_cast<std::uintmax_t>(cap));
  }
}

void record(Outcome outcome) {
  switch (outcome) {
    case Outcome::hit:
      ++g_hits;
      break;
    case Outcome::miss:
      ++g_misses;
      break;
    case Outcome::bypass:
      ++g_bypass;
      break;
  }
}

Counters counters() {
  return {g_hits.load(), g_misses.load(), g_bypass.load()};
}

double hit_rate() {
  const Counters c = counters();
  const auto lookups = c.hits + c.misses;
  return lookups == 0 ? 0.0 : static_cast<double>(c.hits) / static_cast<double>(lookups);
}

std::uintmax_t folder_size(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& e : list_entries(folder)) total += e.size;
  return total;
}

std::uintmax_t evict(const fs::path& folder, std::uintmax_t cap) {
  std::vector<Entry> entries = list_entries(folder);
  std::uintmax_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (total <= cap) return total;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.mtime, a.size, a.path) < std::tie(b.mtime, b.size, b.path);
  });
  for (const auto& e : entries) {
    if (total <= cap) break;
    std::error_code ec;
    if (fs::remove(e.path, ec) && !ec) total -= e.size;  // an undeletable file still counts
  }
  return total;
}

std::optional<std::uintmax_t> running_total() {
  const std::lock_guard lock(g_total_mutex);
  if (!g_total.folder) return std::nullopt;
  return g_total.bytes;
}

void reset_state() {
  g_hits = 0;
  g_misses = 0;
  g_bypass = 0;
  const std::lock_guard lock(g_total_mutex);
  g_total = {};
}

}  // namespace lirra::tts_cache
