#include "updates/install_layout.h"

#include <system_error>

#include "base/json.h"
#include "store/paths.h"
#include "updates/release_feed.h"

namespace lirra::updates {

InstallLayout default_install_layout() {
  return InstallLayout{data_root() / INSTALL_FOLDER};
}

std::optional<InstallLayout> install_of(const fs::path& app_dir) {
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(app_dir, ec);
  if (ec || !dir.filename().string().starts_with(APP_FOLDER_PREFIX)) return std::nullopt;
  InstallLayout layout{dir.parent_path()};
  const auto marker = read_json_file(layout.marker());
  if (!marker || !marker->is_object()) return std::nullopt;
  return layout;
}

std::optional<std::string> app_folder_version(const fs::path& app_dir) {
  const auto manifest = read_json_file(app_dir / PACKAGE_MANIFEST);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto version = manifest->find("version");
  if (version == manifest->end() || !version->is_string()) return std::nullopt;
  std::string text = version->get<std::string>();
  if (!is_version(text)) return std::nullopt;
  return text;
}

}  // namespace lirra::updates
