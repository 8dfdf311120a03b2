#include "updates/updater.h"

#include <mutex>

#include "base/env.h"
#include "base/text.h"
#include "base/threads.h"
#include "store/config.h"
#include "store/paths.h"
#include "updates/running_copy.h"

namespace lirra {

struct Updater::Shared {
  Shared(std::string feed, UpdateManagerFactory factory)
      : url(std::move(feed)), make_manager(std::move(factory)) {
    if (!make_manager) {
      make_manager = [](const std::string& address) {
        return updates::make_update_manager(address);
      };
    }
  }
  const std::string url;
  UpdateManagerFactory make_manager;

  mutable std::mutex mutex;
  std::shared_ptr<updates::UpdateManager> manager;  // made at first use
  std::optional<updates::UpdateInfo> pending;
  std::optional<std::string> pending_version;

  std::shared_ptr<updates::UpdateManager> get_manager() {
    const std::lock_guard lock(mutex);
    if (!manager) manager = make_manager(url);
    return manager;
  }

  std::optional<std::string> check_and_download(const updates::DownloadProgress& progress) {
    try {
      const auto m = get_manager();
      const auto info = m->check_for_updates();
      if (!info) return std::nullopt;
      const auto version = updates::update_version(*info);
      if (!version) return std::nullopt;
      m->download_updates(*info, progress);
      const std::lock_guard lock(mutex);
      pending = info;
      pending_version = version;
      return version;
    } catch (...) {
      return std::nullopt;  // offline, not installed, a bad feed or package: no update
    }
  }
};

std::string update_feed_url() {
  const std::string url = trim(env_get_or(config::ENV_UPDATE_URL, ""));
  return url.empty() ? config::DEFAULT_UPDATE_URL : url;
}

bool auto_update_enabled() {
  const auto value = env_get(config::ENV_AUTO_UPDATE);
  if (!value) return true;
  const std::string flag = trim_lower(*value);
  return !(flag.empty() || flag == "0" || flag == "false" || flag == "off" || flag == "no");
}

void bootstrap(int argc, char** argv) {
  try {
    updates::run_startup_hook(argc, argv);
  } catch (...) {
  }
  updates::note_running_copy(base_dir());
}

Updater::Updater(std::optional<std::string> url, UpdateManagerFactory make_manager)
    : shared_(std::make_shared<Shared>(url ? *url : update_feed_url(), std::move(make_manager))) {}

const std::string& Updater::url() const {
  return shared_->url;
}

bool Updater::update_ready() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->pending.has_value();
}

std::optional<std::string> Updater::pending_version() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->pending_version;
}

std::optional<std::string> Updater::check_and_download(const updates::DownloadProgress& progress) {
  return shared_->check_and_download(progress);
}

void Updater::check_in_background(std::function<void(const std::string&)> on_ready) {
  start_daemon("lirra-update-check", [shared = shared_, on_ready = std::move(on_ready)] {
    const auto version = shared->check_and_download({});
    if (!version || !on_ready) return;
    try {
      on_ready(*version);
    } catch (...) {
    }
  });
}

bool Updater::apply_and_restart() {
  std::shared_ptr<updates::UpdateManager> manager;
  std::optional<updates::UpdateInfo> pending;
  {
    const std::lock_guard lock(shared_->mutex);
    manager = shared_->manager;
    pending = shared_->pending;
  }
  if (!pending || !manager) return false;
  try {
    manager->wait_exit_then_apply_updates(*pending, {});
  } catch (...) {
    return false;
  }
  // Handed over: a second click must not start a second helper on the same package.
  const std::lock_guard lock(shared_->mutex);
  shared_->pending.reset();
  shared_->pending_version.reset();
  return true;
}

}  // namespace lirra
