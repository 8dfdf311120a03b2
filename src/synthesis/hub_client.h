#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A model-hub download client: the hub's HTTP protocol (resolve, tree API) and its cache layout
// (models--org--name/{blobs,snapshots,refs}, .locks/), so it works against the real hub, its
// mirrors and caches that other hub clients filled.
namespace lirra::hub {

inline constexpr const char* DEFAULT_ENDPOINT = "https://huggingface.co";

struct HubConfig {
  std::string endpoint = DEFAULT_ENDPOINT;             // no trailing '/'
  std::optional<std::string> token;                    // sent as "Authorization: Bearer …"
  std::chrono::milliseconds download_timeout{10'000};  // per network wait of a file transfer
  std::chrono::milliseconds etag_timeout{10'000};      // per network wait of a metadata query
  bool offline = false;                                // cache only
  std::filesystem::path cache;                         // the download cache ("hub/")

  // From HF_ENDPOINT, HF_TOKEN, HF_HUB_DOWNLOAD_TIMEOUT, HF_HUB_ETAG_TIMEOUT (seconds),
  // HF_HUB_OFFLINE and HF_HUB_CACHE (else HF_HOME/hub, else ~/.cache/huggingface/hub).
  static HubConfig from_env();
};

struct RepoFile {
  std::string path;  // inside the repository, "/" separated
  std::uint64_t size = 0;
};

// Every failure is a lirra::Error whose message names the file and the cause; a token never
// appears in one.
class HubClient {
 public:
  explicit HubClient(HubConfig config);
  const HubConfig& config() const { return config_; }

  // cache/models--{org}--{name}
  std::filesystem::path repo_dir(const std::string& repo) const;
  // cache/.locks/models--{org}--{name}
  std::filesystem::path locks_dir(const std::string& repo) const;

  // Every file of the repository with its size (the LFS size for LFS files), following the
  // listing's pages.
  std::vector<RepoFile> list_files(const std::string& repo) const;

  // The snapshot entry of a file already in the cache; never touches the network or throws.
  std::optional<std::filesystem::path> cached_file(const std::string& repo,
                                                   const std::string& file) const;

  // The local path of one file, downloading it when it is not cached yet. A cached file is
  // returned without contacting the hub.
  std::filesystem::path download_file(const std::string& repo, const std::string& file) const;

  // Makes every file of the repository local and returns the snapshot folder. With
  // `local_only` (or offline) it only resolves a complete snapshot already in the cache.
  std::filesystem::path snapshot(const std::string& repo, bool local_only = false) const;

 private:
  struct FileMeta;
  FileMeta fetch_meta(const std::string& repo, const std::string& file,
                      const std::string& revision) const;
  std::filesystem::path fetch(const std::string& repo, const std::string& file,
                              const FileMeta& meta, bool update_ref) const;
  void download_blob(const std::string& file, const FileMeta& meta,
                     const std::filesystem::path& incomplete) const;

  HubConfig config_;
};

// True for a repository id the cache can hold: "name" or "org/name" of letters, digits and
// "-_.", no ".." and no leading '.'.
bool valid_repo_id(const std::string& repo);
// True for a relative file path inside a repository without "." or ".." segments.
bool valid_repo_path(const std::string& path);

}  // namespace lirra::hub
