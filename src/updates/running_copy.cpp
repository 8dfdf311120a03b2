#include "updates/running_copy.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_lock.h"
#include "base/files.h"

namespace lirra::updates {

namespace {

bool is_set_aside(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with(".") && name.ends_with(RETIRED_SUFFIX);
}

bool is_app_folder(const fs::directory_entry& entry) {
  return entry.path().filename().string().starts_with(APP_FOLDER_PREFIX) && !entry.is_symlink() &&
         entry.is_directory();
}

std::optional<fs::path> current_folder(const InstallLayout& layout) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(layout.current(), ec);
  if (ec) return std::nullopt;
  return layout.root / target;
}

// Removes `folder` unless a copy runs from it; then flags it (when `flag`) for a later removal.
void remove_unless_used(const fs::path& folder, bool flag) {
  std::error_code ec;
  if (!folder_in_use(folder)) {
    fs::remove_all(folder, ec);
  } else if (flag) {
    try_write_file_atomic(folder / RETIRED_MARKER, "in use when an install removed it\n");
  }
}

}  // namespace

void remove_unused_folders(const InstallLayout& layout, const std::vector<fs::path>& keep) {
  const auto current = current_folder(layout);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout.root, ec)) {
    const fs::path& path = entry.path();
    if (is_set_aside(path)) {
      remove_unless_used(path, false);
    } else if (is_app_folder(entry) && path != current &&
               std::find(keep.begin(), keep.end(), path) == keep.end()) {
      remove_unless_used(path, true);
    }
  }
}

void note_running_copy(const fs::path& app_dir) {
  // The process-wide marker, held until the process ends.
  static std::once_flag once;
  static std::optional<RunningCopy> marker;
  try {
    std::call_once(once, [&] { marker.emplace(app_dir); });
    if (!marker->held()) return;
    const auto layout = install_of(app_dir);
    const FileLock install_lock(layout->lock_file(), std::try_to_lock);
    if (!install_lock.owns_lock()) return;  // an installer is at work; the next start tidies
    const auto current = current_folder(*layout);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(layout->root, ec)) {
      const fs::path& path = entry.path();
      if (is_set_aside(path)) {
        remove_unless_used(path, false);
      } else if (is_app_folder(entry) && path != current && is_file(path / RETIRED_MARKER)) {
        remove_unless_used(path, false);
      }
    }
  } catch (...) {
    // Best effort: a start never fails over tidying.
  }
}

}  // namespace lirra::updates
