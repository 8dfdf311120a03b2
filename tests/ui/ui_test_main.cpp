// The UI tests run the real widgets on an offscreen screen, under one QApplication with the
// application's theme.
#include <QApplication>

#include <gtest/gtest.h>

#include "ui/theme.h"

namespace {

QtMessageHandler previous_handler = nullptr;

// The offscreen platform reports every window-manager hint it cannot honour; that is noise here.
void quiet_platform_notes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("This plugin does not support"))) return;
  if (previous_handler) previous_handler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  previous_handler = qInstallMessageHandler(quiet_platform_notes);
  QApplication app(argc, argv);
  lirra::theme::apply(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
