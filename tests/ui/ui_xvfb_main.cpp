// The UI tests that look at what a window shows, on a private X server (Xvfb) of their own: the
// layout audit, the repaint test and the screenshots, drawn through the real X11 platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <memory>

#include "e2e/x11_session.h"
#include "ui/theme.h"

namespace {

bool only_listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (only_listing(argc, argv)) return RUN_ALL_TESTS();
  // Larger than full HD, so that a 1920x1080 window lies wholly on the screen.
  lirra::testing::XvfbSession xvfb(lirra::testing::XvfbSession::Keys::desktop, "2560x1600x24");
  if (!xvfb.ok()) {
    std::cerr << "Xvfb did not start\n";
    return 1;
  }
  qputenv("DISPLAY", QByteArray::fromStdString(xvfb.display()));
  qputenv("QT_QPA_PLATFORM", "xcb");
  auto app = std::make_unique<QApplication>(argc, argv);
  lirra::theme::apply(*app);
  const int result = RUN_ALL_TESTS();
  app.reset();  // before the X server goes
  return result;
}
