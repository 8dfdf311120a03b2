#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "updates/update_framework.h"

// Background updates through the install-and-update framework. Every failure of the framework
// (offline, a bad feed or package, a run outside an install) means "no update", never an error.
namespace lirra {

// LIRRA_UPDATE_URL trimmed, or the build's release feed when that is empty.
std::string update_feed_url();

// False when LIRRA_AUTO_UPDATE is "0", "false", "off", "no" or empty (trimmed, any case).
bool auto_update_enabled();

// Runs the framework's start-up hook, which ends the process when the installer started it for
// its own bookkeeping; then marks an installed copy as running (updates::note_running_copy).
// Never throws.
void bootstrap(int argc, char** argv);

// Makes the framework's update manager for a feed; throws when there is none to make.
using UpdateManagerFactory =
    std::function<std::unique_ptr<updates::UpdateManager>(const std::string& url)>;

class Updater {
 public:
  // An empty factory means the framework's own manager for this application folder.
  explicit Updater(std::optional<std::string> url = std::nullopt,
                   UpdateManagerFactory make_manager = {});

  const std::string& url() const;
  bool update_ready() const;
  std::optional<std::string> pending_version() const;

  // Checks the feed and downloads an update; the downloaded version, or nullopt for no update
  // and for every failure. Any thread. `progress` gets the download's percent.
  std::optional<std::string> check_and_download(const updates::DownloadProgress& progress = {});

  // Runs check_and_download on the daemon thread "lirra-update-check" and calls on_ready(version)
  // there when an update was downloaded.
  void check_in_background(std::function<void(const std::string&)> on_ready);

  // Hands the downloaded update to the framework, which applies it once this process has exited
  // and starts the application again; false when nothing is pending or the hand-over failed.
  bool apply_and_restart();

 private:
  struct Shared;
  // Shared with the background check, which may outlive this object.
  std::shared_ptr<Shared> shared_;
};

}  // namespace lirra
