#include "synthesis/hub_client.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "base/env.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/url.h"
#include "synthesis/file_lock.h"

namespace lirra::hub {

namespace fs = std::filesystem;
using net::HttpError;
using net::HttpRequest;
using net::HttpResponse;

namespace {

constexpr int MAX_RELATIVE_REDIRECTS = 10;
constexpr int MAX_TREE_PAGES = 10'000;

std::chrono::milliseconds seconds_from_env(const char* name, std::chrono::milliseconds fallback) {
  const auto value = env_get(name);
  if (!value) return fallback;
  const auto seconds = parse_double(*value);
  if (!seconds || *seconds <= 0) return fallback;
  return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000.0));
}

bool truthy(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = trim_lower(*value);
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool is_safe_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// A single path segment we may create: no separators, not hidden, not "." or "..".
bool safe_segment(std::string_view s, std::size_t max_len = 200) {
  return !s.empty() && s.size() <= max_len && s.front() != '.' &&
         std::all_of(s.begin(), s.end(), is_safe_name_char);
}

bool is_sha256_hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// ETag values come as "abc", W/"abc" or abc.
std::string normalize_etag(std::string etag) {
  etag = trim(etag);
  if (etag.starts_with("W/")) etag.erase(0, 2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, etag.size() - 2);
  }
  return etag;
}

std::string folder_name(const std::string& repo) {
  std::string name = "models--" + repo;
  for (auto at = name.find('/'); at != std::string::npos; at = name.find('/', at)) {
    name.replace(at, 1, "--");
  }
  return name;
}

void require_valid_repo(const std::string& repo) {
  if (!valid_repo_id(repo)) throw Error("Invalid model repository name: \"" + repo + "\"");
}

void require_valid_file(const std::string& file) {
  if (!valid_repo_path(file)) throw Error("Invalid model file name: \"" + file + "\"");
}

// refs/main names the commit whose snapshot is current.
void write_ref(const fs::path& repo_dir, const std::string& commit) {
  std::error_code ec;
  fs::create_directories(repo_dir / "refs", ec);
  write_file_atomic(repo_dir / "refs" / "main", commit);
}

// The "next" target of a Link header: <url>; rel="next".
std::optional<std::string> next_link(const net::HttpHeaders& headers) {
  for (const auto& value : headers.get_all("Link")) {
    std::string_view rest(value);
    while (!rest.empty()) {
      const auto open = rest.find('<');
      const auto close = rest.find('>', open);
      if (open == std::string_view::npos || close == std::string_view::npos) break;
      const auto url = rest.substr(open + 1, close - open - 1);
      auto next_item = rest.find(",", close);
      const auto params =
          rest.substr(close + 1, next_item == std::string_view::npos ? std::string_view::npos
                                                                     : next_item - close - 1);
      std::string p(params);
      p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
      if (p.find("rel=\"next\"") != std::string::npos || p.find("rel=next") != std::string::npos) {
        return std::string(url);
      }
      if (next_item == std::string_view::npos) break;
      rest = rest.substr(next_item + 1);
    }
  }
  return std::nullopt;
}

std::string http_status_message(int status, const std::string& repo, const std::string& file,
                                const net::HttpHeaders& headers) {
  const std::string what = file.empty() ? repo : file + " of " + repo;
  // The hub answers 401 for a repository that does not exist as for one that is private.
  if (headers.get_or("X-Error-Code", "") == "RepoNotFound" || (status == 404 && file.empty())) {
    return "The model repository " + repo +
           " was not found on the model hub (a private one needs HF_TOKEN).";
  }
  if (status == 401 || status == 403) {
    return "The model hub denied access to " + what + " (HTTP " + std::to_string(status) +
           "). If the repository is private or gated, set HF_TOKEN to a token that may read it.";
  }
  if (status == 404) {
    return file + " was not found in the model repository " + repo + ".";
  }
  return "The model hub answered HTTP " + std::to_string(status) + " for " + what + ".";
}

}  // namespace

HubConfig HubConfig::from_env() {
  HubConfig c;
  std::string endpoint = trim(env_get_or("HF_ENDPOINT", ""));
  while (endpoint.ends_with('/')) endpoint.pop_back();
  if (!endpoint.empty()) c.endpoint = endpoint;
  if (auto token = env_get("HF_TOKEN"); token && !trim(*token).empty()) c.token = trim(*token);
  c.download_timeout = seconds_from_env("HF_HUB_DOWNLOAD_TIMEOUT", c.download_timeout);
  c.etag_timeout = seconds_from_env("HF_HUB_ETAG_TIMEOUT", c.etag_timeout);
  c.offline = truthy(env_get("HF_HUB_OFFLINE"));
  if (env_is_set_nonempty("HF_HUB_CACHE")) {
    c.cache = fs::path(*env_get("HF_HUB_CACHE"));
  } else if (env_is_set_nonempty("HF_HOME")) {
    c.cache = fs::path(*env_get("HF_HOME")) / "hub";
  } else if (env_is_set_nonempty("XDG_CACHE_HOME")) {
    c.cache = fs::path(*env_get("XDG_CACHE_HOME")) / "huggingface" / "hub";
  } else {
    c.cache = fs::path(env_get_or("HOME", ".")) / ".cache" / "huggingface" / "hub";
  }
  return c;
}

bool valid_repo_id(const std::string& repo) {
  const auto slash = repo.find('/');
  if (slash == std::string::npos) {
    return safe_segment(repo, 96) && repo.find("..") == std::string::npos;
  }
  const std::string org = repo.substr(0, slash);
  const std::string name = repo.substr(slash + 1);
  return safe_segment(org, 96) && safe_segment(name, 96) && repo.find("..") == std::string::npos;
}

bool valid_repo_path(const std::string& path) {
  if (path.empty() || path.size() > 1024 || path.front() == '/' ||
      path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) {
    return false;
  }
  std::string_view rest(path);
  while (true) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

// What a HEAD on the resolve URL tells about one file.
struct HubClient::FileMeta {
  std::string commit;
  std::string etag;
  std::uint64_t size = 0;
  std::string location;  // where the bytes are
};

HubClient::HubClient(HubConfig config) : config_(std::move(config)) {}

fs::path HubClient::repo_dir(const std::string& repo) const {
  return config_.cache / folder_name(repo);
}

fs::path HubClient::locks_dir(const std::string& repo) const {
  return config_.cache / ".locks" / folder_name(repo);
}

std::vector<RepoFile> HubClient::list_files(const std::string& repo) const {
  require_valid_repo(repo);
  if (config_.offline) {
    throw Error("The file list of " + repo + " is not available offline (HF_HUB_OFFLINE is set).");
  }
  std::vector<RepoFile> files;
  std::set<std::string> seen_pages;
  std::string url = config_.endpoint + "/api/models/" + repo + "/tree/main?recursive=true";
  for (int page = 0; page < MAX_TREE_PAGES; ++page) {
    if (!seen_pages.insert(url).second) break;  // a page that links back ends the list
    HttpRequest req;
    req.url = url;
    req.connect_timeout = config_.etag_timeout;
    req.read_timeout = config_.download_timeout;
    req.max_body_bytes = 64u << 20;
    if (config_.token && net::same_origin(url, config_.endpoint)) {
      req.headers.set("Authorization", "Bearer " + *config_.token);
    }
    HttpResponse res;
    try {
      res = net::http_send(req);
    } catch (const HttpError& e) {
      throw Error("Could not reach the model hub at " + config_.endpoint + ": " + e.what());
    }
    if (!res.ok()) throw Error(http_status_message(res.status, repo, "", res.headers));
    const auto json = parse_json(res.body);
    if (!json || !json->is_array()) {
      throw Error("The model hub sent an unreadable file list for " + repo + ".");
    }
    for (const auto& entry : *json) {
      if (!entry.is_object() || entry.value("type", "") != "file") continue;
      const auto path = entry.find("path");
      if (path == entry.end() || !path->is_string()) continue;
      std::uint64_t size = 0;
      const auto lfs = entry.find("lfs");
      if (lfs != entry.end() && lfs->is_object() && lfs->contains("size") &&
          (*lfs)["size"].is_number_unsigned()) {
        size = (*lfs)["size"].get<std::uint64_t>();
      } else if (entry.contains("size") && entry["size"].is_number_unsigned()) {
        size = entry["size"].get<std::uint64_t>();
      }
      files.push_back({path->get<std::string>(), size});
    }
    const auto next = next_link(res.headers);
    if (!next) break;
    const auto resolved = net::resolve_url(res.url, *next);
    if (!resolved) break;
    url = *resolved;
  }
  return files;
}

std::optional<fs::path> HubClient::cached_file(const std::string& repo,
                                               const std::string& file) const {
  if (!valid_repo_id(repo) || !valid_repo_path(file)) return std::nullopt;
  std::error_code ec;
  const fs::path dir = repo_dir(repo);
  const auto in_snapshot = [&](const std::string& commit) -> std::optional<fs::path> {
    if (!safe_segment(commit)) return std::nullopt;
    const fs::path p = dir / "snapshots" / commit / fs::path(file);
    if (fs::is_regular_file(p, ec)) return p;  // follows the link: a dangling one does not count
    return std::nullopt;
  };
  if (const auto ref = read_file(dir / "refs" / "main")) {
    if (auto p = in_snapshot(trim(*ref))) return p;
  }
  for (auto it = fs::directory_iterator(dir / "snapshots", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (auto p = in_snapshot(it->path().filename().string())) return p;
  }
  return std::nullopt;
}

fs::path HubClient::download_file(const std::string& repo, const std::string& file) const {
  require_valid_repo(repo);
  require_valid_file(file);
  if (auto cached = cached_file(repo, file)) return *cached;
  if (config_.offline) {
    throw Error(file +
                " is not in the model cache, and the model hub is offline (HF_HUB_OFFLINE "
                "is set).");
  }
  return fetch(repo, file, fetch_meta(repo, file, "main"), true);
}

HubClient::FileMeta HubClient::fetch_meta(const std::string& repo, const std::string& file,
                                          const std::string& revision) const {
  HttpRequest req;
  req.method = "HEAD";
  req.url =
      config_.endpoint + "/" + repo + "/resolve/" + revision + "/" + net::url_encode_path(file);
  req.follow_redirects = false;
  req.connect_timeout = config_.etag_timeout;
  req.read_timeout = config_.etag_timeout;
  req.headers.set("Accept-Encoding", "identity");
  if (config_.token) req.headers.set("Authorization", "Bearer " + *config_.token);

  HttpResponse res;
  for (int hop = 0;; ++hop) {
    try {
      res = net::http_send(req);
    } catch (const HttpError& e) {
      throw Error("Could not reach the model hub at " + config_.endpoint + ": " + e.what());
    }
    // A relative redirect without file metadata (a renamed repository) is followed here; the
    // absolute one to the file's storage is where the bytes are.
    const auto location = res.headers.get("Location");
    const bool relative = location && !location->empty() && !net::parse_url(*location);
    if (!res.is_redirect() || !relative || res.headers.contains("X-Linked-Etag")) break;
    if (hop + 1 >= MAX_RELATIVE_REDIRECTS) {
      throw Error("The model hub redirected the request for " + file + " too many times.");
    }
    const auto next = net::resolve_url(res.url, *location);
    if (!next) throw Error("The model hub sent an invalid redirect for " + file + ".");
    req.url = *next;
  }
  if (!res.ok() && !res.is_redirect()) {
    throw Error(http_status_message(res.status, repo, file, res.headers));
  }

  FileMeta meta;
  meta.commit = trim(res.headers.get_or("X-Repo-Commit", ""));
  meta.etag =
      normalize_etag(res.headers.get("X-Linked-Etag").value_or(res.headers.get_or("ETag", "")));
  std::optional<std::string> size_text = res.headers.get("X-Linked-Size");
  if (!size_text && !res.is_redirect()) size_text = res.headers.get("Content-Length");
  const long long size = parse_int(size_text.value_or("")).value_or(-1);
  const std::string where = " for " + file + " (is HF_ENDPOINT a model hub?)";
  if (meta.commit.empty()) throw Error("The model hub sent no commit" + where + ".");
  if (meta.etag.empty()) throw Error("The model hub sent no ETag" + where + ".");
  if (size < 0) throw Error("The model hub sent no file size" + where + ".");
  if (!safe_segment(meta.commit) || !safe_segment(meta.etag)) {
    throw Error("The model hub sent an invalid commit or ETag" + where + ".");
  }
  meta.size = static_cast<std::uint64_t>(size);
  if (res.is_redirect()) {
    const auto target = net::resolve_url(res.url, *res.headers.get("Location"));
    if (!target) throw Error("The model hub sent an invalid redirect for " + file + ".");
    meta.location = *target;
  } else {
    meta.location = res.url;
  }
  return meta;
}

fs::path HubClient::fetch(const std::string& repo, const std::string& file, const FileMeta& meta,
                          bool update_ref) const {
  const fs::path dir = repo_dir(repo);
  const fs::path blob = dir / "blobs" / meta.etag;
  const fs::path snapshot_file = dir / "snapshots" / meta.commit / fs::path(file);
  std::error_code ec;
  fs::create_directories(blob.parent_path(), ec);
  fs::create_directories(snapshot_file.parent_path(), ec);
  if (ec)
    throw Error("Could not create the model cache folder " + dir.string() + ": " + ec.message());

  {
    const FileLock lock(locks_dir(repo) / (meta.etag + ".lock"));
    // Another process (or thread) may have finished it while we waited for the lock.
    if (!fs::is_regular_file(blob, ec) || fs::file_size(blob, ec) != meta.size) {
      fs::path incomplete = blob;
      incomplete += ".incomplete";
      download_blob(file, meta, incomplete);
      fs::rename(incomplete, blob, ec);
      if (ec) {
        fs::remove(incomplete, ec);
        throw Error("Could not store " + file + " in the model cache: " + ec.message());
      }
    }
  }

  // The snapshot entry: a relative link into blobs/, or a copy where links are not possible.
  fs::remove(snapshot_file, ec);
  fs::create_symlink(blob.lexically_relative(snapshot_file.parent_path()), snapshot_file, ec);
  if (ec) {
    const fs::path temp = unique_temp_name(snapshot_file.parent_path(), ".", ".copy");
    fs::copy_file(blob, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, snapshot_file, ec);
    if (ec) {
      fs::remove(temp, ec);
      throw Error("Could not store " + file + " in the model cache: " + ec.message());
    }
  }
  if (update_ref) {
    try {
      write_ref(dir, meta.commit);
    } catch (const std::exception&) {
      // The file itself is in place; a missing ref only costs a folder scan next time.
    }
  }
  return snapshot_file;
}

void HubClient::download_blob(const std::string& file, const FileMeta& meta,
                              const fs::path& incomplete) const {
  // The partial file goes whatever happens, unless it is renamed into place by the caller.
  struct RemoveOnFailure {
    const fs::path& path;
    bool keep = false;
    ~RemoveOnFailure() {
      if (!keep) {
        std::error_code ec;
        fs::remove(path, ec);
      }
    }
  } guard{incomplete};

  std::ofstream out(incomplete, std::ios::binary | std::ios::trunc);
  if (!out) throw Error("Could not write " + incomplete.string());
  const bool check_hash = is_sha256_hex(meta.etag);
  Sha256 hash;
  std::uint64_t received = 0;

  HttpRequest req;
  req.url = meta.location;
  req.connect_timeout = config_.download_timeout;
  req.read_timeout = config_.download_timeout;
  req.headers.set("Accept-Encoding", "identity");
  // The token is for the hub only, never for the storage host a blob URL points at.
  if (config_.token && net::same_origin(meta.location, config_.endpoint)) {
    req.headers.set("Authorization", "Bearer " + *config_.token);
  }
  req.sink = [&](std::string_view piece) {
    received += piece.size();
    if (received > meta.size) {
      throw Error("Download of " + file + " failed: the model hub sent more than the " +
                  std::to_string(meta.size) + " bytes it announced. The damaged file was deleted.");
    }
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) throw Error("Could not write " + incomplete.string() + " (is the disk full?)");
    if (check_hash) hash.update(piece);
  };

  HttpResponse res;
  try {
    res = net::http_send(req);
  } catch (const HttpError& e) {
    throw Error("Download of " + file + " failed: " + e.what());
  }
  out.close();
  if (!res.ok()) {
    throw Error("Download of " + file + " failed: the server answered HTTP " +
                std::to_string(res.status) + ".");
  }
  if (!out) throw Error("Could not write " + incomplete.string() + " (is the disk full?)");
  if (received != meta.size || file_size_or_zero(incomplete) != meta.size) {
    throw Error("Download of " + file + " failed: received " + std::to_string(received) +
                " bytes, expected " + std::to_string(meta.size) +
                ". The damaged file was deleted.");
  }
  if (check_hash && hash.hex_digest() != meta.etag) {
    throw Error("Download of " + file +
                " failed: the content does not match the SHA-256 checksum the model hub "
                "announced. The damaged file was deleted.");
  }
  guard.keep = true;
}

fs::path HubClient::snapshot(const std::string& repo, bool local_only) const {
  require_valid_repo(repo);
  const fs::path dir = repo_dir(repo);
  std::error_code ec;

  if (local_only || config_.offline) {
    // refs/main is written only when a whole snapshot has arrived, so its folder is complete
    // unless a file went missing since, or a partial file shows a download under way.
    const auto ref = read_file(dir / "refs" / "main");
    const std::string commit = ref ? trim(*ref) : "";
    const fs::path folder = dir / "snapshots" / commit;
    bool complete = safe_segment(commit) && fs::is_directory(folder, ec);
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         complete && !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_symlink() && !fs::exists(it->path(), ec)) complete = false;
    }
    for (auto it = fs::directory_iterator(dir / "blobs", ec);
         complete && !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".incomplete") complete = false;
    }
    if (complete) return folder;
    throw Error(config_.offline && !local_only
                    ? repo +
                          " is not in the model cache, and the model hub is offline "
                          "(HF_HUB_OFFLINE is set)."
                    : repo + " is not complete in the model cache.");
  }

  const auto files = list_files(repo);
  if (files.empty()) throw Error("The model repository " + repo + " has no files.");
  // The first file pins the commit; every other file is asked for at that commit, so one
  // snapshot never mixes two revisions.
  std::string commit;
  for (const auto& f : files) {
    require_valid_file(f.path);
    if (!commit.empty() && fs::is_regular_file(dir / "snapshots" / commit / fs::path(f.path), ec)) {
      continue;
    }
    const FileMeta meta = fetch_meta(repo, f.path, commit.empty() ? "main" : commit);
    if (commit.empty()) commit = meta.commit;
    if (fs::is_regular_file(dir / "snapshots" / commit / fs::path(f.path), ec)) continue;
    fetch(repo, f.path, meta, false);
  }
  write_ref(dir, commit);
  return dir / "snapshots" / commit;
}

}  // namespace lirra::hub
