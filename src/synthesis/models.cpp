/*
 * Finds or downloads the models the synthesis needs: a GGUF file, a voice model repository and a
 * whisper file. The GGUF lookup tries an environment path override first, then a file shipped with
 * the application, then the hub cache, and only then downloads through HubClient. Before any
 * client is made, prepare_env points the hub variables at the application's data folder, so
 * HubConfig::from_env reads them. Downloads run on a worker thread while the calling thread counts
 * the bytes on disk every 0.7 s and reports a fraction and a status line through optional
 * callbacks. Stale partial files are removed first, but only under a lock file that nobody holds.
 */
#include "synthesis/models.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <regex>
#include <thread>

#include "base/env.h"
#include "base/error.h"
#include "base/event_flag.h"
#include "base/files.h"
#include "base/text.h"
#include "base/threads.h"
#include "store/config.h"
#include "store/paths.h"
#include "synthesis/file_lock.h"
#include "synthesis/hub_client.h"

namespace lirra::models {

namespace fs = std::filesystem;

namespace {

// This is the wait between two progress polls in run_polled; each poll scans a folder on disk.
constexpr std::chrono::milliseconds POLL_INTERVAL{700};
constexpr const char* DEFAULT_MODEL_ID = "openbmb/VoxCPM2";
constexpr const char* DEFAULT_WHISPER_FILE = "ggml-small.bin";

// An override from the environment, trimmed; unset or empty gives the default.
std::string env_or_default(const char* name, const char* fallback) {
  // The value is trimmed before the check, so one made only of spaces counts as unset.
  const std::string value = trim(env_get_or(name, ""));
  return value.empty() ? fallback : value;
}

// Status reporting is optional: an empty StatusFn simply drops the text.
void say(const StatusFn& status, const std::string& text) {
  if (status) status(text);
}

// Sum of the sizes of the regular files in `dir` (links are not followed, so a snapshot's
// links do not count twice); with `recursive`, in every folder below it too.
std::uint64_t bytes_on_disk(const fs::path& dir, bool recursive) {
  std::uint64_t total = 0;
  // An error ends the walk quietly and keeps the bytes counted so far, so a folder that does not
  // exist yet gives 0.
  std::error_code ec;
  const auto add = [&total](const fs::directory_entry& entry) {
    std::error_code e;
    if (entry.is_regular_file(e) && !entry.is_symlink(e)) total += entry.file_size(e);
  };
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      add(*it);
    }
  } else {
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      add(*it);
    }
  }
  return total;
}

// "Downloading GGUF - 45% (0.7 GB / 1.6 GB)"
void report_progress(const StatusFn& status, const FractionFn& fraction, const std::string& what,
                     std::uint64_t bytes, std::uint64_t total) {
  // The cap at 0.999 means the fraction reaches 1.0 only when the caller reports completion. For
  // example, 720,000,000 of 1,600,000,000 bytes gives 0.45, shown as 45% (0.7 GB / 1.6 GB). total
  // must be above zero, and both callers check this.
  const double x = std::min(0.999, static_cast<double>(bytes) / static_cast<double>(total));
  fraction(x);
  const int percent = static_cast<int>(std::floor(x * 100.0));
  say(status, "Downloading " + what + " - " + std::to_string(percent) + "% (" + _human_gb(bytes) +
                  " / " + _human_gb(total) + ")");
}

// Runs `work` on a thread named `thread_name` and calls `poll` at once and then every 0.7 s
// until it ends; rethrows its failure as a lirra::Error.
void run_polled(const std::string& thread_name, const std::function<void()>& work,
                const std::function<void()>& poll) {
  EventFlag done;
  std::exception_ptr failure;
  std::thread worker = start_thread(thread_name, [&] {
    try {
      work();
    } catch (const Error&) {
      failure = std::current_exception();
    } catch (const std::exception& e) {
      failure = std::make_exception_ptr(Error(e.what()));
    }
    // The flag is set only after the failure is stored, so it is complete by the time the loop
    // ends.
    done.set();
  });
  // Joins the worker on every exit, including when poll throws, so the worker's references to this
  // frame's locals never outlive them.
  struct Joiner {
    std::thread& t;
    ~Joiner() { t.join(); }
  } joiner{worker};
  // poll runs once before the first wait, so progress shows as soon as the work starts.
  while (!done.is_set()) {
    poll();
    done.wait_for(POLL_INTERVAL);
  }
  if (failure) std::rethrow_exception(failure);
}

// The environment is read on each call, so call this after prepare_env for the application's cache
// settings to apply.
hub::HubClient make_client() {
  return hub::HubClient(hub::HubConfig::from_env());
}

}  // namespace

// An unknown key falls back to the first GGUF_QUANTS entry, as in quant_label and quant_for_label,
// so GGUF_QUANTS must not be empty.
std::string gguf_file_for_quant(const std::string& quant) {
  for (const auto& q : GGUF_QUANTS) {
    if (quant == q.key) return q.file;
  }
  return GGUF_QUANTS[0].file;
}

std::string quant_label(const std::string& quant) {
  for (const auto& q : GGUF_QUANTS) {
    if (quant == q.key) return q.label;
  }
  return GGUF_QUANTS[0].label;
}

std::string quant_for_label(const std::string& label) {
  for (const auto& q : GGUF_QUANTS) {
    if (label == q.label) return q.key;
  }
  return GGUF_QUANTS[0].key;
}

std::string model_id() {
  return env_or_default(config::ENV_VOXCPM_MODEL, DEFAULT_MODEL_ID);
}

std::string gguf_repo() {
  return env_or_default(config::ENV_GGUF_REPO, config::DEFAULT_GGUF_REPO);
}

// The default is always the first quant's file; only the environment variable picks another one.
std::string gguf_file() {
  return env_or_default(config::ENV_GGUF_FILE, GGUF_QUANTS[0].file);
}

std::string whisper_repo() {
  return env_or_default(config::ENV_WHISPER_REPO, config::DEFAULT_WHISPER_REPO);
}

std::string whisper_file() {
  return env_or_default(config::ENV_WHISPER_FILE, DEFAULT_WHISPER_FILE);
}

// Only an existing file counts. A path that names nothing, or a folder, falls back to the normal
// lookup.
std::optional<fs::path> gguf_path_override() {
  const std::string value = trim(env_get_or(config::ENV_GGUF_PATH, ""));
  if (value.empty()) return std::nullopt;
  if (!is_file(value)) return std::nullopt;
  return fs::path(value);
}

// Searches shipped_data_dirs in order; the first one whose models subfolder holds the file wins.
std::optional<fs::path> shipped_model_file(const std::string& name) {
  for (const fs::path& dir : shipped_data_dirs()) {
    const fs::path candidate = dir / "models" / name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> shipped_gguf() {
  // The shipped files stand in for the default repository only.
  if (env_is_set_nonempty(config::ENV_GGUF_REPO)) return std::nullopt;
  return shipped_model_file(gguf_file());
}

// This is the override's file name when an override is in effect, else the configured GGUF file
// name; audiovae_tag takes its tag from it.
std::string gguf_fingerprint_name() {
  if (const auto path = gguf_path_override()) return path->filename().string();
  return gguf_file();
}

// For example, a name holding "audiovae-q8.gguf" gives "audiovae-q8", because the dot ends the
// match. A name without the pattern is returned whole.
std::string audiovae_tag() {
  static const std::regex PATTERN("audiovae-[a-z0-9]+");
  const std::string name = gguf_fingerprint_name();
  std::smatch match;
  if (std::regex_search(name, match, PATTERN)) return match.str();
  return name;
}

// Uses decimal gigabytes with one decimal: 1,600,000,000 bytes gives "1.6 GB".
std::string _human_gb(std::uint64_t bytes) {
  return format_fixed(static_cast<double>(bytes) / 1e9, 1) + " GB";
}

// A failure to create the folder is ignored, and the path is returned anyway.
fs::path cache_dir() {
  const fs::path dir = user_data_dir() / "models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

// The 30 becomes the client's download_timeout in seconds when HubConfig::from_env runs. Each
// value is set only as a default.
void set_hub_client_defaults() {
  env_set_default("HF_HUB_DISABLE_XET", "1");
  env_set_default("HF_HUB_DISABLE_SYMLINKS_WARNING", "1");
  env_set_default("HF_HUB_DOWNLOAD_TIMEOUT", "30");
  env_set_default("HF_HUB_DISABLE_PROGRESS_BARS", "1");
}

// Places HF_HOME and the hub cache (its "hub" subfolder) in the application's models folder as
// defaults. It must run before make_client for them to apply.
void prepare_env() {
  const fs::path dir = cache_dir();
  env_set_default("HF_HOME", dir.string());
  env_set_default("HF_HUB_CACHE", (dir / "hub").string());
  set_hub_client_defaults();
}

// The repository id is checked first, because repo_dir and locks_dir build folder names from it.
void clear_stale_state(const std::string& repo) {
  if (!hub::valid_repo_id(repo)) return;
  const auto client = make_client();
  const fs::path locks = client.locks_dir(repo);
  std::error_code ec;
  for (auto it = fs::directory_iterator(client.repo_dir(repo) / "blobs", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& partial = it->path();
    if (partial.extension() != ".incomplete") continue;
    // A lock that is free means nobody is writing this file; a held one means a download is
    // under way elsewhere, and its lock file and partial file stay as they are.
    try {
      // A partial file "x.incomplete" has its lock at "x.lock" in the repository's locks folder.
      // try_to_lock never waits for a running download.
      const hub::FileLock lock(locks / (partial.stem().string() + ".lock"), std::try_to_lock);
      if (!lock.owns_lock()) continue;
      std::error_code ignored;
      // The file is removed while the lock is held, and the lock is released at the end of this
      // block.
      fs::remove(partial, ignored);
    } catch (const std::exception&) {
      // A lock folder we cannot write: the partial file stays.
    }
  }
}

// Tries the sources in order: the path override, a shipped file, the hub cache, then a download.
// The first two never touch prepare_env or the hub.
fs::path download_gguf(const StatusFn& status, const FractionFn& fraction) {
  if (const auto path = gguf_path_override()) {
    if (fraction) fraction(1.0);
    say(status, "GGUF model ready.");
    return *path;
  }
  if (const auto path = shipped_gguf()) {
    if (fraction) fraction(1.0);
    say(status, "GGUF model ready.");
    return *path;
  }
  prepare_env();
  const std::string repo = gguf_repo();
  const std::string file = gguf_file();
  const auto client = make_client();

  fs::path result;
  // A cached file needs no size query: it loads at once, even with the hub out of reach.
  if (const auto cached = client.cached_file(repo, file)) {
    result = *cached;
  } else {
    // Leftover partial files are cleared before the download so they do not add to the bytes
    // counted for progress.
    clear_stale_state(repo);
    std::uint64_t total = 0;
    try {
      // Only an exact path match sets the size. If the file is not listed, total stays 0 and no
      // fraction is reported until the end.
      for (const auto& f : client.list_files(repo)) {
        if (f.path == file) total = f.size;
      }
    } catch (const std::exception&) {
      total = 0;  // the size stays unknown; the download goes ahead
    }
    say(status, "Downloading GGUF model" + (total > 0 ? " (" + _human_gb(total) + ")" : "") +
                    " - " + file + "...");
    // Progress counts only the top level of the blobs folder, where the partial file grows during
    // the download.
    const fs::path blobs = client.repo_dir(repo) / "blobs";
    // Only the worker writes result. It is read after run_polled returns, by which time the worker
    // has been joined.
    run_polled(
        "lirra-gguf-download", [&] { result = client.download_file(repo, file); },
        [&] {
          if (total > 0 && fraction) {
            report_progress(status, fraction, "GGUF", bytes_on_disk(blobs, false), total);
          }
        });
  }
  if (fraction) fraction(1.0);
  say(status, "GGUF model ready.");
  return result;
}

// The delay doubles per failure and is capped at 15 s: 0 gives 1 s, 1 gives 2 s, 3 gives 8 s, and
// 4 or more gives 15 s instead of 16. A negative count acts like 0.
std::chrono::seconds retry_delay(int failures) {
  return std::chrono::seconds(std::min(1 << std::clamp(failures, 0, 4), 15));
}

// The sleep callback is passed in so the pause between attempts can be replaced; download passes a
// real sleep.
void download_repo(const std::string& repo, const StatusFn& status, const FractionFn& fraction,
                   const std::function<void(std::chrono::milliseconds)>& sleep) {
  prepare_env();
  const auto client = make_client();
  try {
    // With local_only the call succeeds only for a complete cached snapshot, and throws
    // lirra::Error otherwise.
    client.snapshot(repo, true);
    if (fraction) fraction(1.0);
    say(status, "Voice model ready.");
    return;
  } catch (const Error&) {
    // Not (completely) cached: download it.
  }

  std::uint64_t total = 0;
  try {
    // The sum of every file's size marks 100%. A failed listing leaves it at 0, which hides the
    // percentage.
    for (const auto& f : client.list_files(repo)) total += f.size;
  } catch (const std::exception&) {
    total = 0;
  }
  say(status, "Downloading voice model" + (total > 0 ? " (" + _human_gb(total) + ")" : "") +
                  " - one-time setup...");
  clear_stale_state(repo);

  // The whole repository folder is counted recursively. Snapshot entries that are links are
  // skipped, so each blob counts once.
  const fs::path dir = client.repo_dir(repo);
  run_polled(
      "lirra-hf-download",
      [&] {
        // When attempt n fails, the loop waits retry_delay(n): 2, 4, 8, then 15 s. After
        // DOWNLOAD_ATTEMPTS failed attempts, the last failure passes to run_polled, which rethrows
        // it.
        for (int attempt = 1;; ++attempt) {
          try {
            client.snapshot(repo, false);
            return;
          } catch (const std::exception&) {
            // Offline, nothing will change between attempts.
            if (attempt >= DOWNLOAD_ATTEMPTS || client.config().offline) throw;
          }
          sleep(retry_delay(attempt));
        }
      },
      [&] {
        if (total > 0 && fraction) {
          report_progress(status, fraction, "voice model", bytes_on_disk(dir, true), total);
        }
      });
  // This is reached only after a successful snapshot; a failure leaves run_polled as an exception
  // first.
  if (fraction) fraction(1.0);
  say(status, "Voice model ready.");
}

void download(const StatusFn& status, const FractionFn& fraction) {
  download_repo(model_id(), status, fraction,
                [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

// Unlike the other lookups this never throws: any failure, in the download or elsewhere, gives
// nullopt.
std::optional<fs::path> ensure_whisper_model() {
  try {
    if (const auto shipped = shipped_model_file(whisper_file())) return shipped;
    prepare_env();
    hub::HubConfig config = hub::HubConfig::from_env();
    // The cache is forced to the application's own hub folder, even when HF_HUB_CACHE names a
    // different one.
    config.cache = cache_dir() / "hub";
    std::error_code ec;
    fs::create_directories(config.cache, ec);
    return hub::HubClient(config).download_file(whisper_repo(), whisper_file());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lirra::models
