#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Background updates. This build carries no update framework yet: every check reports "no
// update", which is also what any failure of a real check reports.
namespace lirra {

// LIRRA_UPDATE_URL trimmed, or the build's release feed when that is empty.
std::string update_feed_url();

// False when LIRRA_AUTO_UPDATE is "0", "false", "off", "no" or empty (trimmed, any case).
bool auto_update_enabled();

// Runs the update framework's start-up hook; does nothing without a framework. Never throws.
void bootstrap();

class Updater {
 public:
  explicit Updater(std::optional<std::string> url = std::nullopt);

  const std::string& url() const;
  bool update_ready() const;

  // Checks the feed and downloads an update; the staged version, or nullopt for no update and
  // for every failure. Any thread.
  std::optional<std::string> check_and_download();

  // Runs check_and_download on the daemon thread "lirra-update-check" and calls on_ready(version)
  // there when an update was staged.
  void check_in_background(std::function<void(const std::string&)> on_ready);

  // Hands the staged update over for applying after this process exits; false when nothing is
  // staged or the hand-over failed.
  bool apply_and_restart();

 private:
  struct Shared;
  // Shared with the background check, which may outlive this object.
  std::shared_ptr<Shared> shared_;
};

}  // namespace lirra
