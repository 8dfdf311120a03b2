// Build-time tool: writes the application icon (lirra.ico and lirra.png) into a folder.
#include <QBuffer>

#include <filesystem>
#include <iostream>
#include <vector>

#include "base/files.h"
#include "ui/icon_art.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: lirra-icon-gen OUTPUT_FOLDER\n";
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
    QByteArray png;
    {
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      lirra::icon_art::render(256).save(&buffer, "PNG");
    }
    lirra::write_file_atomic(dir / "lirra.png", std::string_view(png.constData(), png.size()));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "lirra-icon-gen: " << e.what() << "\n";
    return 1;
  }
}
