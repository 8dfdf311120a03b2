#include "ui/branding.h"

#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <system_error>

#include "store/paths.h"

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
  // Built from decoded images rather than QIcon(file name): the latter looks up icon-engine
  // plugins first, which costs more than the decoding at start-up.
  QIcon icon;
  std::error_code ec;
  // The PNG beside the .ico serves desktops that take one large image and scale it (X11,
  // Wayland). Without it, every size stored in the .ico.
  const auto png = ico.parent_path() / ICON_PNG_FILE;
  if (std::filesystem::is_regular_file(png, ec)) {
    // Read as PNG by Qt's own decoder: guessing the format would load every image plugin
    // (and the libraries behind them) before the first paint.
    QImageReader reader(QString::fromStdString(png.string()), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage large = reader.read();
    if (!large.isNull()) icon.addPixmap(QPixmap::fromImage(large));
    return icon;
  }
  QImageReader reader(QString::fromStdString(ico.string()));
  for (int i = 0; i < reader.imageCount(); ++i) {
    if (!reader.jumpToImage(i)) break;
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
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
