#include "support/hub_server.h"

#include <openssl/evp.h>

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"

namespace lirra::testing {

namespace fs = std::filesystem;
using net::ServerRequest;
using net::ServerResponse;

namespace {

std::string sha1_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  return to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

ServerResponse not_found(const std::string& code, const std::string& message) {
  ServerResponse r = ServerResponse::json(404, Json{{"error", message}}.dump());
  r.headers.set("X-Error-Code", code);
  return r;
}

ServerResponse redirect(int status, const std::string& location, const std::string& body) {
  ServerResponse r = ServerResponse::text(status, body);
  r.headers.set("Location", location);
  return r;
}

}  // namespace

HubServer::HubServer(fs::path root, std::vector<std::string> repos)
    : root_(std::move(root)), repos_(std::move(repos)), commit_(sha1_hex("lirra-test-hub")) {
  net::HttpServerOptions options;
  options.thread_name = "lirra-test-hub";
  hub_ = std::make_unique<net::HttpServer>(
      [this](const ServerRequest& r) { return handle(r, false); }, options);
  blobs_ = std::make_unique<net::HttpServer>(
      [this](const ServerRequest& r) { return handle(r, true); }, options);
}

HubServer::~HubServer() {
  stop();
}

void HubServer::start() {
  const auto bind = [](net::HttpServer& server, unsigned short preferred) {
    if (preferred != 0) {
      try {
        return server.start("127.0.0.1", preferred);
      } catch (const net::BindError&) {
      }
    }
    return server.start("127.0.0.1", 0);
  };
  const unsigned short hub = bind(*hub_, hub_port_);
  const unsigned short blobs = bind(*blobs_, blob_port_);
  const std::lock_guard lock(mutex_);
  hub_port_ = hub;
  blob_port_ = blobs;
}

void HubServer::stop() {
  hub_->stop();
  blobs_->stop();
}

std::string HubServer::endpoint() const {
  const std::lock_guard lock(mutex_);
  return "http://127.0.0.1:" + std::to_string(hub_port_);
}

std::string HubServer::blob_endpoint() const {
  const std::lock_guard lock(mutex_);
  return "http://127.0.0.1:" + std::to_string(blob_port_);
}

void HubServer::set_commit(const std::string& commit) {
  const std::lock_guard lock(mutex_);
  commit_ = commit;
}

std::string HubServer::commit() const {
  const std::lock_guard lock(mutex_);
  return commit_;
}

void HubServer::set_lfs_min_size(std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  lfs_min_size_ = bytes;
}

void HubServer::set_page_size(std::size_t entries) {
  const std::lock_guard lock(mutex_);
  page_size_ = entries;
}

void HubServer::set_blobs_on_other_host(bool other) {
  const std::lock_guard lock(mutex_);
  blobs_on_other_host_ = other;
}

void HubServer::set_throttle(std::size_t bytes, std::chrono::milliseconds pause) {
  const std::lock_guard lock(mutex_);
  throttle_bytes_ = bytes;
  throttle_pause_ = pause;
}

void HubServer::set_fault(Fault fault, const std::string& file) {
  const std::lock_guard lock(mutex_);
  fault_ = fault;
  fault_file_ = file;
}

HubServer::Counts HubServer::counts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<HubServer::SeenRequest> HubServer::requests() const {
  const std::lock_guard lock(mutex_);
  return seen_;
}

void HubServer::reset_counts() {
  const std::lock_guard lock(mutex_);
  counts_ = {};
  seen_.clear();
}

std::string HubServer::sha256_of(const std::string& bytes) {
  return sha256_hex(bytes);
}

std::string HubServer::git_blob_sha1_of(const std::string& bytes) {
  return sha1_hex("blob " + std::to_string(bytes.size()) + std::string(1, '\0') + bytes);
}

ServerResponse HubServer::handle(const ServerRequest& request, bool blob_host) {
  const std::string path = request.path();
  {
    const std::lock_guard lock(mutex_);
    seen_.push_back(
        {request.method, path, request.headers.get("Authorization"), request.headers, blob_host});
    ++counts_.total;
    if (fault_ == Fault::ServerError) return ServerResponse::text(500, "Internal Error");
  }
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) return ServerResponse::text(405, "Method Not Allowed");

  if (path.starts_with("/blobs/")) {
    const std::lock_guard lock(mutex_);
    ++counts_.blob;
  }
  if (path.starts_with("/blobs/")) return blob(path.substr(7));

  static const std::string TREE_PREFIX = "/api/models/";
  if (path.starts_with(TREE_PREFIX)) {
    const auto at = path.find("/tree/");
    if (at == std::string::npos) return not_found("EntryNotFound", "Not found");
    {
      const std::lock_guard lock(mutex_);
      ++counts_.tree;
    }
    return tree(request, path.substr(TREE_PREFIX.size(), at - TREE_PREFIX.size()));
  }

  const auto at = path.find("/resolve/");
  if (at != std::string::npos && at > 1) {
    const std::string repo = path.substr(1, at - 1);
    std::string rest = path.substr(at + 9);  // "{revision}/{file}"
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return not_found("EntryNotFound", "Not found");
    {
      const std::lock_guard lock(mutex_);
      ++(head ? counts_.head : counts_.resolve);
    }
    const std::string revision = rest.substr(0, slash);
    if (revision != "main" && revision != commit()) {
      return not_found("RevisionNotFound", "Revision not found");
    }
    return resolve(request, repo, rest.substr(slash + 1));
  }
  return not_found("EntryNotFound", "Not found");
}

ServerResponse HubServer::resolve(const ServerRequest& request, const std::string& repo,
                                  const std::string& file) {
  if (!repo_served(repo)) return not_found("RepoNotFound", "Repository not found");
  const auto files = scan(repo);
  const auto it =
      std::find_if(files.begin(), files.end(), [&](const FileInfo& f) { return f.path == file; });
  if (it == files.end()) return not_found("EntryNotFound", "Entry not found");

  const Fault fault = fault_for(file);
  if (fault == Fault::ResolveLoop) return redirect(307, request.target, "Temporary Redirect");

  const std::string commit = this->commit();
  if (is_lfs(*it)) {
    const std::string location = blob_url(it->sha256);
    ServerResponse r = redirect(302, location, "Found. Redirecting to " + location);
    r.headers.set("X-Repo-Commit", commit);
    r.headers.set("X-Linked-Etag", "\"" + it->sha256 + "\"");
    r.headers.set("X-Linked-Size", std::to_string(it->size));
    // The redirect's own ETag is not the file's: clients must prefer X-Linked-Etag.
    r.headers.set("ETag", "W/\"" + it->git_sha1 + "\"");
    return r;
  }
  auto bytes = read_file(it->file);
  if (!bytes) return ServerResponse::text(500, "Internal Error");
  ServerResponse r = request.method == "HEAD" ? ServerResponse::text(200, std::move(*bytes))
                                              : send_bytes(std::move(*bytes), fault);
  r.headers.set("Content-Type", "application/octet-stream");
  r.headers.set("X-Repo-Commit", commit);
  r.headers.set("ETag", "\"" + it->git_sha1 + "\"");
  return r;
}

ServerResponse HubServer::blob(const std::string& sha256) {
  FileInfo info;
  {
    const std::lock_guard lock(mutex_);
    const auto it = by_sha256_.find(sha256);
    if (it == by_sha256_.end()) return not_found("EntryNotFound", "Blob not found");
    info = it->second;
  }
  const Fault fault = fault_for(info.path);
  if (fault == Fault::BlobLoop) return redirect(302, "/blobs/" + sha256, "Found");
  auto bytes = read_file(info.file);
  if (!bytes) return ServerResponse::text(500, "Internal Error");
  ServerResponse r = send_bytes(std::move(*bytes), fault);
  r.headers.set("Content-Type", "application/octet-stream");
  r.headers.set("ETag", "\"" + sha256 + "\"");
  return r;
}

ServerResponse HubServer::send_bytes(std::string bytes, Fault fault) {
  if (fault == Fault::WrongBytes && !bytes.empty()) bytes[0] = static_cast<char>(bytes[0] ^ 0x5A);
  if (fault == Fault::WrongSize) bytes += "!";

  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
  {
    const std::lock_guard lock(mutex_);
    piece = throttle_bytes_;
    pause = throttle_pause_;
  }
  if (fault != Fault::Stall && piece == 0) return ServerResponse::text(200, std::move(bytes));

  ServerResponse r;
  r.headers.set("Content-Length", std::to_string(bytes.size()));
  if (fault == Fault::Stall) {
    r.stream = [bytes = std::move(bytes)](net::BodyWriter& w) {
      if (!w.write(std::string_view(bytes).substr(0, bytes.size() / 2))) return;
      while (!w.wait_stop(std::chrono::milliseconds(100))) {
      }
    };
    return r;
  }
  r.stream = [bytes = std::move(bytes), piece, pause](net::BodyWriter& w) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      if (!w.write(std::string_view(bytes).substr(at, piece))) return;
      if (at + piece < bytes.size() && w.wait_stop(pause)) return;
    }
  };
  return r;
}

ServerResponse HubServer::tree(const ServerRequest& request, const std::string& repo) {
  if (!repo_served(repo)) return not_found("RepoNotFound", "Repository not found");
  const bool recursive = request.query_param("recursive").value_or("") == "true";
  const auto files = scan(repo);

  // Entries sorted by path, with the folders that hold files.
  std::map<std::string, const FileInfo*> entries;
  for (const auto& f : files) {
    if (!recursive && f.path.find('/') != std::string::npos) {
      entries.emplace(f.path.substr(0, f.path.find('/')), nullptr);
      continue;
    }
    entries.emplace(f.path, &f);
    for (auto slash = f.path.find('/'); recursive && slash != std::string::npos;
         slash = f.path.find('/', slash + 1)) {
      entries.emplace(f.path.substr(0, slash), nullptr);
    }
  }
  Json all = Json::array();
  for (const auto& [path, info] : entries) {
    if (info == nullptr) {
      all.push_back({{"type", "directory"}, {"oid", sha1_hex(path)}, {"size", 0}, {"path", path}});
      continue;
    }
    Json entry{{"type", "file"}, {"oid", info->git_sha1}, {"size", info->size}, {"path", path}};
    if (is_lfs(*info)) {
      entry["lfs"] = {{"oid", info->sha256}, {"size", info->size}, {"pointerSize", 134}};
    }
    all.push_back(std::move(entry));
  }

  std::size_t page_size = 0;
  {
    const std::lock_guard lock(mutex_);
    page_size = page_size_;
  }
  const std::size_t start = std::stoul(request.query_param("cursor").value_or("0"));
  const std::size_t count = page_size == 0 ? all.size() : page_size;
  Json page = Json::array();
  for (std::size_t i = start; i < all.size() && i < start + count; ++i) page.push_back(all[i]);
  ServerResponse r = ServerResponse::json(200, page.dump());
  if (start + count < all.size()) {
    r.headers.set("Link", "<" + endpoint() + "/api/models/" + repo +
                              "/tree/main?recursive=" + (recursive ? "true" : "false") +
                              "&cursor=" + std::to_string(start + count) + ">; rel=\"next\"");
  }
  return r;
}

bool HubServer::repo_served(const std::string& repo) const {
  if (repo.find("..") != std::string::npos) return false;
  if (!repos_.empty() && std::find(repos_.begin(), repos_.end(), repo) == repos_.end()) {
    return false;
  }
  std::error_code ec;
  return fs::is_directory(root_ / repo, ec);
}

std::vector<HubServer::FileInfo> HubServer::scan(const std::string& repo) {
  std::vector<FileInfo> files;
  const fs::path base = root_ / repo;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    FileInfo info;
    info.file = it->path();
    info.path = fs::relative(it->path(), base).generic_string();
    info.size = it->file_size();
    const auto mtime = it->last_write_time().time_since_epoch().count();
    const std::string key =
        info.file.string() + "|" + std::to_string(info.size) + "|" + std::to_string(mtime);
    {
      const std::lock_guard lock(mutex_);
      const auto cached = hash_cache_.find(key);
      if (cached != hash_cache_.end()) {
        info.sha256 = cached->second.first;
        info.git_sha1 = cached->second.second;
      }
    }
    if (info.sha256.empty()) {
      const std::string bytes = read_file(info.file).value_or("");
      info.sha256 = sha256_of(bytes);
      info.git_sha1 = git_blob_sha1_of(bytes);
      const std::lock_guard lock(mutex_);
      hash_cache_[key] = {info.sha256, info.git_sha1};
    }
    files.push_back(std::move(info));
  }
  std::sort(files.begin(), files.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
  const std::lock_guard lock(mutex_);
  for (const auto& f : files) by_sha256_[f.sha256] = f;
  return files;
}

bool HubServer::is_lfs(const FileInfo& info) const {
  const std::lock_guard lock(mutex_);
  return info.size >= lfs_min_size_;
}

HubServer::Fault HubServer::fault_for(const std::string& file) const {
  const std::lock_guard lock(mutex_);
  return (fault_file_.empty() || fault_file_ == file) ? fault_ : Fault::None;
}

std::string HubServer::blob_url(const std::string& sha256) const {
  bool other = false;
  {
    const std::lock_guard lock(mutex_);
    other = blobs_on_other_host_;
  }
  return (other ? blob_endpoint() : endpoint()) + "/blobs/" + sha256;
}

}  // namespace lirra::testing
