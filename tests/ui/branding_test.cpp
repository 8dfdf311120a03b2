#include <QIcon>
#include <QImageReader>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "base/files.h"
#include "ui/branding.h"
#include "ui/icon_art.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;

const fs::path BUILT_BRANDING = fs::path(LIRRA_APP_DIR) / "branding";

TEST(Branding, IconPathTakesTheFirstFolderThatHoldsTheFile) {
  TempDir a, b;
  EXPECT_EQ(branding::icon_path_in({a.path(), b.path()}), std::nullopt);
  fs::create_directories(b.path() / "branding");
  write_file_atomic(b.path() / "branding" / "lirra.ico", "x");
  EXPECT_EQ(branding::icon_path_in({a.path(), b.path()}), b.path() / "branding" / "lirra.ico");
  fs::create_directories(a.path() / "branding");
  write_file_atomic(a.path() / "branding" / "lirra.ico", "x");
  EXPECT_EQ(branding::icon_path_in({a.path(), b.path()}), a.path() / "branding" / "lirra.ico");
}

TEST(Branding, BuiltIconCarriesEverySizeAndAPngBesideIt) {
  const fs::path ico = BUILT_BRANDING / "lirra.ico";
  ASSERT_TRUE(fs::exists(ico));
  ASSERT_TRUE(fs::exists(BUILT_BRANDING / "lirra.png"));
  QImageReader reader(QString::fromStdString(ico.string()));
  std::vector<int> sizes;
  for (int i = 0; i < reader.imageCount(); ++i) {
    reader.jumpToImage(i);
    const QImage img = reader.read();
    ASSERT_FALSE(img.isNull()) << "entry " << i;
    sizes.push_back(img.width());
    // Transparent corner, opaque middle.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(img.width() / 2, img.height() / 2)), 255);
  }
  EXPECT_EQ(sizes,
            std::vector<int>(std::begin(icon_art::ICO_SIZES), std::end(icon_art::ICO_SIZES)));
  const QIcon icon = branding::load_icon(ico);
  EXPECT_FALSE(icon.isNull());
  EXPECT_FALSE(icon.pixmap(16, 16).isNull());
}

// The icon is set at once and again after the platform could have put its own back.
TEST(Branding, WindowKeepsTheAppIconAfterTheReapplyDelay) {
  const QIcon own = branding::load_icon(BUILT_BRANDING / "lirra.ico");
  const QImage own_32 = own.pixmap(32, 32).toImage();
  QWidget window;
  window.setWindowTitle("Blocked words");
  branding::apply_window_icon(&window, BUILT_BRANDING / "lirra.ico");
  EXPECT_EQ(window.windowIcon().pixmap(32, 32).toImage(), own_32);
  QPixmap other(32, 32);
  other.fill(Qt::red);
  window.setWindowIcon(QIcon(other));  // what a toolkit default would do
  window.show();
  QTest::qWait(branding::ICON_REAPPLY_MS + 100);
  EXPECT_EQ(window.windowIcon().pixmap(32, 32).toImage(), own_32);
}

TEST(Branding, MissingIconLeavesTheDefaultWithoutError) {
  QWidget window;
  const QIcon before = window.windowIcon();
  branding::apply_window_icon(&window, std::nullopt);
  TempDir empty;
  branding::apply_window_icon(&window, branding::icon_path_in({empty.path()}));
  window.show();
  QTest::qWait(branding::ICON_REAPPLY_MS + 50);
  EXPECT_EQ(window.windowIcon().cacheKey(), before.cacheKey());
  branding::set_app_user_model_id();  // nothing to do off Windows, and no failure
}

TEST(Branding, IconFileHeaderListsEachImage) {
  const std::vector<QImage> images{icon_art::render(16), icon_art::render(256)};
  const QByteArray ico = icon_art::encode_ico(images);
  ASSERT_GE(ico.size(), 6 + 32);
  EXPECT_EQ(static_cast<unsigned char>(ico[2]), 1);  // type: icon
  EXPECT_EQ(static_cast<unsigned char>(ico[4]), 2);  // two entries
  EXPECT_EQ(static_cast<unsigned char>(ico[6]), 16);
  EXPECT_EQ(static_cast<unsigned char>(ico[6 + 16]), 0);  // 256 is written as 0
}

}  // namespace
}  // namespace lirra
