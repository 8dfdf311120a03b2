// Build-time tool: writes the application icon (lirra.ico and lirra.png) into a folder, or with
// --theme-art the style sheet's images.
#include <QBuffer>

#include <filesystem>
#include <iostream>
#include <vector>

#include "base/files.h"
#include "ui/icon_art.h"

namespace {

void save_png(const QImage& image, const std::filesystem::path& file) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  lirra::write_file_atomic(file, std::string_view(png.constData(), png.size()));
}

int write_theme_art(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const bool enabled : {true, false}) {
    const std::string stem = enabled ? "chevron" : "chevron-off";
    save_png(lirra::icon_art::render_chevron(12, enabled), dir / (stem + ".png"));
    save_png(lirra::icon_art::render_chevron(24, enabled), dir / (stem + "@2x.png"));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--theme-art") {
    try {
      return write_theme_art(argv[2]);
    } catch (const std::exception& e) {
      std::cerr << "lirra-icon-gen: " << e.what() << "\n";
      return 1;
    }
  }
  if (argc != 2) {
    std::cerr << "usage: lirra-icon-gen OUTPUT_FOLDER | --theme-art OUTPUT_FOLDER\n";
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::vector<QImage> images;
    for (const int size : lirra::icon_art::ICO_SIZES)
      images.push_back(lirra::icon_art::render(size));
    const QByteArray ico = lirra::icon_art::encode_ico(images);
    lirra::write_file_atomic(dir / "lirra.ico", std::string_view(ico.constData(), ico.size()));
    save_png(lirra::icon_art::render(256), dir / "lirra.png");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "lirra-icon-gen: " << e.what() << "\n";
    return 1;
  }
}
