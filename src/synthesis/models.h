#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "synthesis/engine.h"

// Model identities, quality tiers and downloads from the model hub into the data folder.
namespace lirra::models {

struct GgufQuant {
  const char* key;    // stored as the gguf_quant setting
  const char* label;  // shown in the Settings tab
  const char* file;   // file name in the hub repository
};
inline constexpr std::array<GgufQuant, 2> GGUF_QUANTS{{
    {"q8_0", "High", "voxcpm2-q8_0-audiovae-f16.gguf"},
    {"q4_k", "Light", "voxcpm2-q4_k-audiovae-f16.gguf"},
}};

// The GGUF file name of a tier key ("q8_0" for an unknown key).
std::string gguf_file_for_quant(const std::string& quant);
// The tier's label ("High", "Light") and back, with the same fallback to the first tier.
std::string quant_label(const std::string& quant);
std::string quant_for_label(const std::string& label);

std::string model_id();      // LIRRA_VOXCPM_MODEL or "openbmb/VoxCPM2"
std::string gguf_repo();     // LIRRA_GGUF_REPO or the build's default
std::string gguf_file();     // LIRRA_GGUF_FILE or "voxcpm2-q8_0-audiovae-f16.gguf"
std::string whisper_repo();  // LIRRA_WHISPER_REPO or the build's default
std::string whisper_file();  // LIRRA_WHISPER_FILE or "ggml-small.bin"

// The file name that identifies the model in use: the LIRRA_GGUF_PATH file's name when that
// names an existing file, else gguf_file().
std::string gguf_fingerprint_name();

// First match of "audiovae-[a-z0-9]+" in the current GGUF file name, else the whole name.
std::string audiovae_tag();

// "1.6 GB": n / 1e9 with one decimal.
std::string _human_gb(std::uint64_t bytes);

// models/ in the data folder (created on demand); its hub/ subfolder is the download cache.
std::filesystem::path cache_dir();

// The four hub client defaults (HF_HUB_DISABLE_XET, HF_HUB_DISABLE_SYMLINKS_WARNING,
// HF_HUB_DOWNLOAD_TIMEOUT 30 s, HF_HUB_DISABLE_PROGRESS_BARS), each set only when unset.
void set_hub_client_defaults();

// Sets HF_HOME, HF_HUB_CACHE and the four client defaults, each only when unset.
void prepare_env();

// Local path of the GGUF model file, downloading it once with progress. Throws lirra::Error.
std::filesystem::path download_gguf(const StatusFn& status, const FractionFn& fraction);

// Makes every file of the model_id() repository local. Throws lirra::Error.
void download(const StatusFn& status, const FractionFn& fraction);

// Local path of the whisper model (one shipped beside the program, else downloaded once), or
// nullopt on any failure. Never throws.
std::optional<std::filesystem::path> ensure_whisper_model();

// ---- The pieces the operations above are made of ----

// The LIRRA_GGUF_PATH file when that names an existing file: download_gguf() returns it at once.
std::optional<std::filesystem::path> gguf_path_override();

// A model file named `name` in a models/ folder beside the program (a development build
// generates the GGUF files and the speech model there), used before the hub cache.
std::optional<std::filesystem::path> shipped_model_file(const std::string& name);

// The GGUF file of the current tier shipped beside the program; nullopt when there is none,
// and when LIRRA_GGUF_REPO names a repository: the shipped files stand in for the default one.
std::optional<std::filesystem::path> shipped_gguf();

// Deletes each "*.incomplete" in the repository's blobs/ folder whose lock is free (a download
// that an earlier run left unfinished), ignoring every failure. A partial file whose lock another
// process holds is being written and stays; lock files are never deleted, since one may be held.
void clear_stale_state(const std::string& repo);

// download() holds at most this many attempts; after the n-th failure it waits retry_delay(n),
// min(2^n, 15) seconds.
inline constexpr int DOWNLOAD_ATTEMPTS = 5;
std::chrono::seconds retry_delay(int failures);

// download() for any repository, with the pauses between attempts made by `sleep` (tests pass
// one that records them instead of waiting).
void download_repo(const std::string& repo, const StatusFn& status, const FractionFn& fraction,
                   const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace lirra::models
