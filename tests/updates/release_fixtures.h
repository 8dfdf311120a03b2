#pragma once

// Releases, a feed on loopback and folder snapshots for the update tests: two releases of the
// built application folder (OLD and NEW) made by the real release tool, served over HTTP.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_run_support.h"
#include "base/error.h"
#include "base/files.h"
#include "base/sha256.h"
#include "built_app.h"
#include "net/http_server.h"
#include "package_archive.h"
#include "updates/install_layout.h"
#include "updates/release_feed.h"
#include "updates/release_signature.h"

namespace lirra::testing {

namespace fs = std::filesystem;

inline const fs::path RELEASE_TOOL = LIRRA_RELEASE_TOOL;
// The throwaway key a development build made for itself and trusts (cmake/release_key.cmake);
// empty in a build configured with the maker's key, whose releases these tests cannot sign.
inline const fs::path SIGNING_KEY = LIRRA_DEVELOPMENT_SIGNING_KEY;
inline const fs::path HELPER = app_dir() / updates::HELPER_PROGRAM;
inline const std::string OLD = "0.15.0";
inline const std::string NEW = "0.15.1";

// Serves a release folder under /updates/, with a hook that may replace any reply.
class FeedServer {
 public:
  using Override = std::function<std::optional<net::ServerResponse>(const std::string& name)>;

  explicit FeedServer(fs::path dir) : dir_(std::move(dir)) {
    port_ = server_.start("127.0.0.1", 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/updates"; }
  void set_override(Override o) {
    const std::lock_guard lock(mutex_);
    override_ = std::move(o);
  }

 private:
  net::ServerResponse handle(const net::ServerRequest& request) {
    const std::string prefix = "/updates/";
    const std::string path = request.path();
    if (!path.starts_with(prefix)) return net::ServerResponse::text(404, "no");
    const std::string name = path.substr(prefix.size());
    Override o;
    {
      const std::lock_guard lock(mutex_);
      o = override_;
    }
    if (o) {
      if (auto reply = o(name)) return *reply;
    }
    const auto bytes = updates::is_plain_file_name(name) ? read_file(dir_ / name) : std::nullopt;
    if (!bytes) return net::ServerResponse::text(404, "no such file");
    return net::ServerResponse::text(200, *bytes, "application/octet-stream");
  }

  fs::path dir_;
  std::mutex mutex_;
  Override override_;
  net::HttpServer server_{[this](const net::ServerRequest& r) { return handle(r); }};
  unsigned short port_ = 0;
};

inline std::string signing_key_pem() {
  return read_file(SIGNING_KEY).value_or("");
}

// An Ed25519 private key (PEM) that nothing trusts.
inline std::string throwaway_signing_key() {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Writes `assets` as the feed of `dir`, signed with `key` (the build's own by default).
inline void write_signed_feed(const fs::path& dir, const std::vector<updates::ReleaseAsset>& assets,
                              const std::string& key = signing_key_pem()) {
  const std::string feed = updates::feed_to_json(assets);
  write_file_atomic(dir / updates::feed_file_name(), feed);
  write_file_atomic(dir / updates::signature_file_name(updates::feed_file_name()),
                    updates::sign_release(feed, key));
}

// Signs a package file the way the release tool does.
inline void sign_package(const fs::path& package, const std::string& key = signing_key_pem()) {
  write_file_atomic(
      updates::signature_file_name(package.string()),
      updates::sign_release(updates::package_statement(*sha256_file_hex(package)), key));
}

// Both releases, made once per build of the application folder and shared by the test
// processes: made under a temp name and renamed into place, so a parallel test never sees half.
inline fs::path shared_releases() {
  std::string stamp;
  for (const auto& entry : fs::recursive_directory_iterator(app_dir())) {
    const std::string name = entry.path().lexically_relative(app_dir()).string();
    if (!entry.is_regular_file() || release::is_run_diagnostic(name)) continue;
    stamp += name + " " + std::to_string(entry.file_size()) + " " +
             std::to_string(entry.last_write_time().time_since_epoch().count()) + "\n";
  }
  // A rebuilt release tool (or a new key) makes other releases.
  for (const fs::path& tool : {RELEASE_TOOL, SIGNING_KEY}) {
    std::error_code ec;
    stamp += tool.string() + " " +
             std::to_string(fs::last_write_time(tool, ec).time_since_epoch().count()) + "\n";
  }
  const fs::path cache = app_dir().parent_path() / "test-releases";
  fs::create_directories(cache);
  const std::string name = "releases-" + sha256_hex(stamp).substr(0, 16);
  if (fs::exists(cache / name)) return cache / name;
  const fs::path temp = unique_temp_name(cache, ".releases-", "");
  for (const std::string& version : {OLD, NEW}) {
    const auto r = run_program(RELEASE_TOOL,
                               {"--app-dir", app_dir().string(), "--out", temp.string(),
                                "--version", version, "--any-version", "--fast"},
                               CleanEnv(cache));
    if (r.exit_code != 0) throw Error("lirra-release failed: " + r.err);
  }
  std::error_code ec;
  fs::rename(temp, cache / name, ec);
  if (ec) fs::remove_all(temp, ec);  // another test process was first
  for (const auto& entry : fs::directory_iterator(cache, ec)) {
    const std::string other = entry.path().filename().string();
    if (other.starts_with("releases-") && other != name) fs::remove_all(entry.path(), ec);
  }
  return cache / name;
}

// Every file under a folder with its hash: "unchanged" means the same files with the same bytes.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(dir).string()] = *sha256_file_hex(entry.path());
    }
  }
  return files;
}

}  // namespace lirra::testing
