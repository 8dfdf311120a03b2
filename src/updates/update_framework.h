#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updates/release_feed.h"

// The install-and-update framework as the application sees it: a start-up hook and an update
// manager for a feed that checks, downloads, and applies after this process has exited. Every
// operation throws lirra::Error (or a network error) when it fails; the updater turns any
// failure into "no update".
namespace lirra::updates {

// What a check found.
struct UpdateInfo {
  std::optional<ReleaseAsset> target_full_release;
  std::string version;  // the description's own version; empty when it has none
};

// The version an update brings: its target release's, else the description's own.
std::optional<std::string> update_version(const UpdateInfo& info);

// Percent of the package downloaded, 0 to 100.
using DownloadProgress = std::function<void(int percent)>;

class UpdateManager {
 public:
  virtual ~UpdateManager() = default;
  // nullopt when the feed offers nothing newer than the running version.
  virtual std::optional<UpdateInfo> check_for_updates() = 0;
  // Downloads and verifies the update's package into the staging folder.
  virtual void download_updates(const UpdateInfo& info, const DownloadProgress& progress) = 0;
  // Hands a downloaded update to the apply helper, which waits for this process to exit,
  // applies it and starts the application with `restart_args`.
  virtual void wait_exit_then_apply_updates(const UpdateInfo& info,
                                            const std::vector<std::string>& restart_args) = 0;
};

struct ManagerOptions {
  // The running application folder; empty means the folder of this executable.
  std::filesystem::path app_dir;
  // The process the helper waits for; nullopt means this one.
  std::optional<int> wait_pid;
  // Certificates trusted for an https feed instead of the system's; only tests set it.
  std::filesystem::path ca_file{};
};

// The manager for `feed_url` (the folder that holds the channel file and the packages). Throws
// lirra::Error when the application was not installed by the installer.
std::unique_ptr<UpdateManager> make_update_manager(const std::string& feed_url,
                                                   const ManagerOptions& options = {});

// Returns when argv holds none of the hook arguments; otherwise does that step's bookkeeping
// and ends the process.
void run_startup_hook(int argc, char** argv);

}  // namespace lirra::updates
