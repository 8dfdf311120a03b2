#include "updates/updater.h"

#include <mutex>

#include "base/env.h"
#include "base/text.h"
#include "base/threads.h"
#include "store/config.h"

namespace lirra {

struct Updater::Shared {
  explicit Shared(std::string feed) : url(std::move(feed)) {}
  const std::string url;
  std::mutex mutex;
  std::optional<std::string> pending_version;

  std::optional<std::string> check_and_download() {
    // No framework: this is never an installation it made, so there is never an update.
    return std::nullopt;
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

void bootstrap() {}

Updater::Updater(std::optional<std::string> url)
    : shared_(std::make_shared<Shared>(url ? *url : update_feed_url())) {}

const std::string& Updater::url() const {
  return shared_->url;
}

bool Updater::update_ready() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->pending_version.has_value();
}

std::optional<std::string> Updater::check_and_download() {
  return shared_->check_and_download();
}

void Updater::check_in_background(std::function<void(const std::string&)> on_ready) {
  start_daemon("lirra-update-check", [shared = shared_, on_ready = std::move(on_ready)] {
    const auto version = shared->check_and_download();
    if (!version || !on_ready) return;
    try {
      on_ready(*version);
    } catch (...) {
    }
  });
}

bool Updater::apply_and_restart() {
  const std::lock_guard lock(shared_->mutex);
  // Nothing is ever staged without a framework.
  return false;
}

}  // namespace lirra
