#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "audio/wav.h"

// The synthesis cache: one 16-bit mono WAV per rendered utterance in tts_cache/ of the data
// folder, named by a SHA-256 key over everything that changes the audio. Nothing here throws:
// every failure is a miss or a skipped store.
//
// The outcome counters and the running size total are per process and guarded by one
// process-wide mutex.
namespace lirra::tts_cache {

inline constexpr const char* KEY_VERSION = "v1";
inline constexpr double DEFAULT_CAP_MB = 512.0;
// A hit refreshes an entry's modification time (its recency) at most this often.
inline constexpr double TOUCH_INTERVAL_S = 3600.0;

// tts_cache/ in the data folder, created on demand.
std::filesystem::path cache_dir();

// LIRRA_TTS_CACHE when set (empty, "0", "false", "no", "off" -> off), else the setting
// tts_cache_enabled (default on). Read afresh on every call.
bool enabled();

// The cap in bytes: LIRRA_TTS_CACHE_MB when set, else the setting tts_cache_mb; not a number ->
// 512; MB x 1048576 truncated. 0 or less means no cap.
std::int64_t cap_bytes();

// The backend name, "::", and the model: "remote:" + LIRRA_REMOTE_HOST for "remote", the GGUF
// file name for the native backends, the hub model id otherwise.
std::string model_fingerprint();

// "ref:" + 16 hex digits of the clip's SHA-256 (+ ":" + 16 of the transcript's when the user
// corrected it), "path:" + path when unreadable, "default" without.
std::string reference_fingerprint(const std::optional<std::filesystem::path>& ref_wav_path);

// 64 lower-case hex digits: SHA-256 of the seven fields joined by U+001F.
std::string key(const std::string& text, const std::optional<std::filesystem::path>& ref_wav_path,
                double cfg_value, int timesteps, int sample_rate, const std::string& model_fp);

// The stored clip; nullopt on a miss. A damaged entry is deleted; a well-formed entry of another
// channel count or width is left alone.
std::optional<AudioClip> get(const std::string& key);

// Stores the clip atomically (temp file + rename in the cache folder), then applies the cap.
void put(const std::string& key, std::span<const float> samples, int sample_rate);

enum class Outcome { hit, miss, bypass };
void record(Outcome outcome);

struct Counters {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t bypass = 0;
};
Counters counters();

// hits / (hits + misses); 0 before any lookup.
double hit_rate();

// Deletes the oldest ".wav" entries (ties: smaller first, then by path) until the folder's total
// is at most `cap` bytes; returns the remaining total.
std::uintmax_t evict(const std::filesystem::path& folder, std::uintmax_t cap);

// Sum of the sizes of the ".wav" files in `folder`.
std::uintmax_t folder_size(const std::filesystem::path& folder);

// The running total and the folder it was measured for (nullopt before the first store).
std::optional<std::uintmax_t> running_total();

// Forgets the counters and the running total (tests).
void reset_state();

}  // namespace lirra::tts_cache
