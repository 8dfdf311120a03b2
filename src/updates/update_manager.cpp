// Our install-and-update framework, application side: the feed is read over HTTP, the package
// is downloaded into the install's staging folder and checked against the feed, and applying is
// left to the helper program, which runs once this process has exited.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/error.h"
#include "base/files.h"
#include "base/process.h"
#include "base/sha256.h"
#include "net/http_client.h"
#include "store/paths.h"
#include "updates/install_layout.h"
#include "updates/release_signature.h"
#include "updates/update_framework.h"

namespace lirra::updates {

namespace {

constexpr int MAX_REDIRECTS = 5;
constexpr std::uint64_t MAX_FEED_BYTES = 1u << 20;
constexpr std::uint64_t MAX_SIGNATURE_BYTES = 1u << 10;

std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

net::HttpRequest feed_request(const std::string& url, const fs::path& ca_file) {
  net::HttpRequest request;
  request.url = url;
  request.ca_file = ca_file;
  request.max_redirects = MAX_REDIRECTS;
  request.connect_timeout = std::chrono::seconds(10);
  request.read_timeout = std::chrono::seconds(30);
  return request;
}

// The text of a small file beside the feed (a signature); throws unless it answers 200.
std::string fetch_small(const std::string& url, const fs::path& ca_file) {
  net::HttpRequest request = feed_request(url, ca_file);
  request.total_timeout = std::chrono::seconds(60);
  request.max_body_bytes = MAX_SIGNATURE_BYTES;
  const net::HttpResponse response = net::http_send(request);
  if (!response.ok()) throw Error(url + " answered " + std::to_string(response.status) + ".");
  return response.body;
}

// Throws unless `package` has the size and SHA-256 the feed gave and its signature file beside
// it was made with the release key.
void verify_package(const fs::path& package, const ReleaseAsset& asset) {
  if (file_size_or_zero(package) != asset.size) {
    throw Error("The update package has the wrong size.");
  }
  if (sha256_file_hex(package) != asset.sha256) {
    throw Error("The update package does not match its SHA-256.");
  }
  const auto signature = read_file(fs::path(signature_file_name(package.string())));
  if (!signature || !verify_release_signature(package_statement(asset.sha256), *signature)) {
    throw Error("The update package's signature is missing or wrong.");
  }
}

class LocalUpdateManager final : public UpdateManager {
 public:
  LocalUpdateManager(std::string feed_url, const ManagerOptions& options)
      : feed_url_(without_trailing_slash(std::move(feed_url))),
        app_dir_(options.app_dir.empty() ? base_dir() : options.app_dir),
        wait_pid_(options.wait_pid.value_or(static_cast<int>(::getpid()))),
        ca_file_(options.ca_file) {
    const auto install = install_of(app_dir_);
    const auto version = app_folder_version(app_dir_);
    if (!install || !version) throw Error("Lirra was not installed by its installer.");
    layout_ = *install;
    current_version_ = *version;
  }

  std::optional<UpdateInfo> check_for_updates() override {
    net::HttpRequest request = feed_request(feed_url_ + "/" + feed_file_name(), ca_file_);
    request.total_timeout = std::chrono::seconds(60);
    request.max_body_bytes = MAX_FEED_BYTES;
    const net::HttpResponse response = net::http_send(request);
    if (!response.ok()) {
      throw Error("The release feed answered " + std::to_string(response.status) + ".");
    }
    // Only a feed the maker signed is read at all.
    const std::string signature =
        fetch_small(feed_url_ + "/" + signature_file_name(feed_file_name()), ca_file_);
    if (!verify_release_signature(response.body, signature)) {
      throw Error("The release feed's signature is wrong.");
    }
    auto target = newest_full_release(parse_feed(response.body), PACKAGE_ID, current_version_);
    if (!target) return std::nullopt;
    return UpdateInfo{.target_full_release = std::move(target), .version = {}};
  }

  void download_updates(const UpdateInfo& info, const DownloadProgress& progress) override {
    const ReleaseAsset& asset = target_of(info);
    fs::create_directories(layout_.staging());
    const fs::path package = layout_.staging() / asset.file_name;
    const fs::path signature = signature_file_name(package.string());
    try {
      write_file_atomic(
          signature, fetch_small(feed_url_ + "/" + signature_file_name(asset.file_name), ca_file_));
      download_package(asset, package, progress);
    } catch (...) {
      std::error_code ignored;
      fs::remove(package, ignored);  // never applied, never kept
      fs::remove(signature, ignored);
      throw;
    }
  }

  void wait_exit_then_apply_updates(const UpdateInfo& info,
                                    const std::vector<std::string>& restart_args) override {
    const ReleaseAsset& asset = target_of(info);
    const fs::path package = layout_.staging() / asset.file_name;
    verify_package(package, asset);
    ProcessSpec spec;
    spec.program = app_dir_ / HELPER_PROGRAM;
    spec.args = {"apply",
                 "--root",
                 layout_.root.string(),
                 "--package",
                 package.string(),
                 "--sha256",
                 asset.sha256,
                 "--version",
                 asset.version,
                 "--wait-pid",
                 std::to_string(wait_pid_),
                 "--"};
    spec.args.insert(spec.args.end(), restart_args.begin(), restart_args.end());
    std::string error;
    if (!start_detached(spec, error)) throw Error("The update helper did not start: " + error);
  }

 private:
  // Downloads the package beside its signature (unless an earlier check did) and verifies it.
  void download_package(const ReleaseAsset& asset, const fs::path& package,
                        const DownloadProgress& progress) const {
    if (is_file(package)) {
      try {
        verify_package(package, asset);
        if (progress) progress(100);
        return;  // downloaded by an earlier check
      } catch (const Error&) {
        fs::remove(package);
      }
    }
    net::HttpRequest request = feed_request(feed_url_ + "/" + asset.file_name, ca_file_);
    std::uint64_t received = 0;
    int reported = -1;
    request.sink = [&](std::string_view chunk) {
      received += chunk.size();
      if (received > asset.size) throw Error("The update package is larger than the feed says.");
      const int percent = asset.size ? static_cast<int>(received * 100 / asset.size) : 100;
      if (progress && percent != reported) progress(reported = percent);
    };
    const net::HttpResponse response = net::http_download(request, package);
    if (!response.ok()) {
      throw Error("The update package answered " + std::to_string(response.status) + ".");
    }
    verify_package(package, asset);
  }

  static const ReleaseAsset& target_of(const UpdateInfo& info) {
    if (!info.target_full_release) throw Error("The update has no full package.");
    return *info.target_full_release;
  }

  const std::string feed_url_;
  const fs::path app_dir_;
  const int wait_pid_;
  const fs::path ca_file_;
  InstallLayout layout_;
  std::string current_version_;
};

}  // namespace

std::optional<std::string> update_version(const UpdateInfo& info) {
  if (info.target_full_release) return info.target_full_release->version;
  if (!info.version.empty()) return info.version;
  return std::nullopt;
}

std::unique_ptr<UpdateManager> make_update_manager(const std::string& feed_url,
                                                   const ManagerOptions& options) {
  return std::make_unique<LocalUpdateManager>(feed_url, options);
}

void run_startup_hook(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == HOOK_INSTALL || arg == HOOK_UPDATED || arg == HOOK_UNINSTALL) {
      // The installer and the helper run this to learn that the program starts at all; the
      // version it prints is the one its folder holds.
      std::printf("%s\n", app_folder_version(base_dir()).value_or("").c_str());
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
}

}  // namespace lirra::updates
