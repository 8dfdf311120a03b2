#include "ui/branding.h"

#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <system_error>

#include "core/paths.h"

namespace lirra::branding {

std::optional<std::filesystem::path> icon_path_in(const std::vector<std::filesystem::path>& dirs) {
  for (const auto& dir : dirs) {
    const auto candidate = dir / ICON_FOLDER / ICON_FILE;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> icon_path() {
  try {
    return icon_path_in(shipped_data_dirs());
  } catch (...) {
    return std::nullopt;
  }
}

QIcon load_icon(const std::filesystem::path& ico) {
  QIcon icon;
  const auto png = ico.parent_path() / ICON_PNG_FILE;
  std::error_code ec;
  if (std::filesystem::is_regular_file(png, ec)) icon.addFile(QString::fromStdString(png.string()));
  if (std::filesystem::is_regular_file(ico, ec)) {
    // Every size stored in the .ico, so small title-bar icons are not scaled down from 256 px.
    const QIcon sizes(QString::fromStdString(ico.string()));
    for (const QSize& size : sizes.availableSizes()) icon.addPixmap(sizes.pixmap(size));
  }
  return icon;
}

void apply_window_icon(QWidget* window, const std::optional<std::filesystem::path>& ico) {
  if (!window || !ico) return;
  try {
    const QIcon icon = load_icon(*ico);
    if (icon.isNull()) return;
    window->setWindowIcon(icon);
    // The window is the timer's context: a window closed in the meantime cancels the call.
    QTimer::singleShot(ICON_REAPPLY_MS, window, [window, icon] { window->setWindowIcon(icon); });
  } catch (...) {
  }
}

void apply_window_icon(QWidget* window) {
  apply_window_icon(window, icon_path());
}

}  // namespace lirra::branding
