// The screenshots of docs/screens: every tab and window of audited_windows.cpp at the size it
// opens with, filled the way a streamer's setup looks. Runs only when LIRRA_SCREENS_DIR names
// the folder to write to (scripts/screens); LIRRA_SCREENS_SIZES=all adds the minimum and
// 1920x1080 sizes as <name>-min.png and <name>-full.png.

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "audit_scene.h"
#include "layout_audit.h"

namespace lirra {
namespace {

using testing::audited_windows;
using testing::AuditScene;

TEST(Screens, EveryTabAndWindow) {
  const QString dir = qEnvironmentVariable("LIRRA_SCREENS_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "LIRRA_SCREENS_DIR is not set";
  const bool all_sizes = qEnvironmentVariable("LIRRA_SCREENS_SIZES") == QLatin1String("all");
  ASSERT_TRUE(QDir().mkpath(dir));
  for (const auto& entry : audited_windows()) {
    AuditScene scene(testing::Content::everyday);
    QWidget* window = entry.open(scene);
    ASSERT_NE(window, nullptr) << entry.name;
    std::vector<std::pair<QString, QSize>> shots{{QString(), window->size()}};
    if (all_sizes && !entry.fixed_size) {
      for (const auto& [label, size] : testing::audit_sizes(window, false)) {
        if (label == "minimum") shots.emplace_back(QStringLiteral("-min"), size);
        if (label == "1920x1080") shots.emplace_back(QStringLiteral("-full"), size);
      }
    }
    for (const auto& [suffix, size] : shots) {
      testing::resize_and_settle(window, size);
      const QImage shown = testing::shown_image(window);
      const QString file = QDir(dir).filePath(QString::fromStdString(entry.name) + suffix + ".png");
      EXPECT_TRUE(shown.save(file)) << file.toStdString();
    }
  }
}

}  // namespace
}  // namespace lirra
