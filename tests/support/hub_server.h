#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_server.h"

namespace lirra::testing {

// A model hub on loopback that speaks the real hub's HTTP protocol for repositories kept as
// plain folders: repository "org/name" is the folder root/org/name, its files are the files
// under it.
//
//   HEAD|GET /{repo}/resolve/{main, or the commit}/{file}
//       big ("LFS") files: 302 to {blob endpoint}/blobs/{sha256} with X-Repo-Commit,
//       X-Linked-Etag ("<sha256>"), X-Linked-Size; small files: 200 with ETag ("<git blob
//       sha1>"), X-Repo-Commit and the bytes. Unknown repo or file: 404 with X-Error-Code.
//   GET /blobs/{sha256}                       the bytes of that file
//   GET /api/models/{repo}/tree/main?recursive=true
//       a JSON list of {type, oid, size, path, lfs?: {oid, size, pointerSize}}, paged with a
//       `Link: <…>; rel="next"` header when a page size is set.
//
// Blob URLs point at this server or, when asked, at a second listener on another port (another
// origin, like the real hub's CDN).
class HubServer {
 public:
  // Ways to misbehave, for tests of the client's error paths.
  enum class Fault {
    None,
    WrongBytes,   // blob bodies have their first byte changed (same length)
    WrongSize,    // blob bodies carry one byte more than announced
    BlobLoop,     // blob URLs redirect to themselves forever
    ResolveLoop,  // resolve URLs redirect (relative, no metadata) to themselves forever
    ServerError,  // every request gets 500
    Stall,        // blob bodies send half, then stall until the server stops
  };

  struct Counts {
    int head = 0;     // HEAD on resolve
    int resolve = 0;  // GET on resolve
    int blob = 0;     // GET on /blobs/
    int tree = 0;     // GET on the tree API
    int total = 0;
  };

  struct SeenRequest {
    std::string method;
    std::string path;
    std::optional<std::string> authorization;
    net::HttpHeaders headers;
    bool on_blob_host = false;
  };

  // `repos` limits the served repositories to those named; empty serves every folder.
  explicit HubServer(std::filesystem::path root, std::vector<std::string> repos = {});
  ~HubServer();
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  // Binds 127.0.0.1 on free ports. stop() closes both listeners (clients then get "connection
  // refused"); start() again reuses the same ports when it can.
  void start();
  void stop();

  std::string endpoint() const;       // "http://127.0.0.1:PORT"
  std::string blob_endpoint() const;  // the second listener

  // The commit every repository reports (40 hex digits).
  void set_commit(const std::string& commit);
  std::string commit() const;
  // Files of at least this many bytes are served as LFS files (default 1024).
  void set_lfs_min_size(std::uint64_t bytes);
  // Entries per tree page; 0 (default) = everything in one page.
  void set_page_size(std::size_t entries);
  // Blob URLs on the second listener (another origin).
  void set_blobs_on_other_host(bool other);
  // Blob bodies go out in pieces of `bytes` with `pause` between them.
  void set_throttle(std::size_t bytes, std::chrono::milliseconds pause);
  // Misbehave for every file, or only for `file` (a path inside the repository).
  void set_fault(Fault fault, const std::string& file = "");

  Counts counts() const;
  std::vector<SeenRequest> requests() const;
  void reset_counts();

  // The hashes the hub reports for some bytes.
  static std::string sha256_of(const std::string& bytes);
  static std::string git_blob_sha1_of(const std::string& bytes);

 private:
  struct FileInfo {
    std::string path;  // inside the repository, "/" separated
    std::filesystem::path file;
    std::uint64_t size = 0;
    std::string sha256;
    std::string git_sha1;
  };

  net::ServerResponse handle(const net::ServerRequest& request, bool blob_host);
  net::ServerResponse resolve(const net::ServerRequest& request, const std::string& repo,
                              const std::string& file);
  net::ServerResponse tree(const net::ServerRequest& request, const std::string& repo);
  net::ServerResponse blob(const std::string& sha256);
  net::ServerResponse send_bytes(std::string bytes, Fault fault);

  bool repo_served(const std::string& repo) const;
  std::vector<FileInfo> scan(const std::string& repo);
  bool is_lfs(const FileInfo& info) const;
  Fault fault_for(const std::string& file) const;
  std::string blob_url(const std::string& sha256) const;

  const std::filesystem::path root_;
  const std::vector<std::string> repos_;

  mutable std::mutex mutex_;  // guards everything below
  std::string commit_;
  std::uint64_t lfs_min_size_ = 1024;
  std::size_t page_size_ = 0;
  bool blobs_on_other_host_ = false;
  std::size_t throttle_bytes_ = 0;
  std::chrono::milliseconds throttle_pause_{0};
  Fault fault_ = Fault::None;
  std::string fault_file_;
  Counts counts_;
  std::vector<SeenRequest> seen_;
  std::map<std::string, FileInfo> by_sha256_;
  // Hashes keyed by path, size and modification time, so big files are hashed once.
  std::map<std::string, std::pair<std::string, std::string>> hash_cache_;
  unsigned short hub_port_ = 0;
  unsigned short blob_port_ = 0;

  std::unique_ptr<net::HttpServer> hub_;
  std::unique_ptr<net::HttpServer> blobs_;
};

}  // namespace lirra::testing
