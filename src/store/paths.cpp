#include "store/paths.h"

#include <unistd.h>

#include <mutex>
#include <set>
#include <system_error>

#include "base/env.h"
#include "base/log.h"

namespace lirra {

fs::path base_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

std::optional<fs::path> resource_dir() {
  return std::nullopt;
}

std::vector<fs::path> shipped_data_dirs() {
  std::vector<fs::path> dirs;
  if (const auto res = resource_dir()) dirs.push_back(*res);
  dirs.push_back(base_dir());
  return dirs;
}

fs::path data_root() {
  const auto xdg = env_get("XDG_DATA_HOME");
  if (xdg && !xdg->empty()) return *xdg;
  const auto home = env_get("HOME");
  return fs::path(home && !home->empty() ? *home : ".") / ".local" / "share";
}

void move_legacy_data_folder(const fs::path& root) noexcept {
  std::error_code ec;
  const fs::path target = root / DATA_FOLDER_NAME;
  if (fs::exists(target, ec)) return;
  for (const char* legacy : LEGACY_DATA_FOLDER_NAMES) {
    const fs::path old = root / legacy;
    if (!fs::is_directory(old, ec)) continue;
    fs::rename(old, target, ec);  // a failure (other volume, locked file) means a fresh start
    return;
  }
}

fs::path user_data_dir() {
  const fs::path root = data_root();
#ifdef LIRRA_PACKAGED
  move_legacy_data_folder(root);
#endif
  const fs::path dir = root / DATA_FOLDER_NAME;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

fs::path log_file() {
  return user_data_dir() / "lirra.log";
}

void log_event(const std::string& component, const std::string& message) noexcept {
  try {
    append_log_line(log_file(), component, message);
  } catch (...) {
  }
}

void log_event_once(const std::string& component, const std::string& message) noexcept {
  // The lines logged so far, under their own process-wide lock.
  static std::mutex mutex;
  static std::set<std::string> logged;
  try {
    {
      const std::lock_guard lock(mutex);
      if (!logged.insert(component + ": " + message).second) return;
    }
    log_event(component, message);
  } catch (...) {
  }
}

}  // namespace lirra
