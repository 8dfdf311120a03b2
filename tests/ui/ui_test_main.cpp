// The UI tests run the real widgets on an offscreen screen, under one QApplication with the
// application's theme.
#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

#include "ui/theme.h"

namespace {

QtMessageHandler previous_handler = nullptr;

// The offscreen platform reports every window-manager hint it cannot honour; that is noise here.
void quiet_platform_notes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("This plugin does not support"))) return;
  if (previous_handler) previous_handler(type, context, text);
}

// The offscreen platform's screen is 800x600 unless told otherwise: a screen larger than full
// HD, as under Xvfb, so that every window the tests open (1920x1080 included) lies on it.
void use_large_offscreen_screen() {
  const QString config = QDir::temp().filePath(QStringLiteral("lirra-offscreen-screen.json"));
  // Written under a name of its own and renamed over the shared one: tests start in parallel.
  const QString mine = config + QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
  QFile file(mine);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(R"({"screens": [{"name": "lirra", "x": 0, "y": 0, "width": 2560,
                   "height": 1600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    std::rename(mine.toLocal8Bit().constData(), config.toLocal8Bit().constData());
  }
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") use_large_offscreen_screen();
  previous_handler = qInstallMessageHandler(quiet_platform_notes);
  QApplication app(argc, argv);
  lirra::theme::apply(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
