// Where windows go and how prompts answer the keyboard: manager windows sit over the main
// window on its screen, the main window comes back where it was (and onto the screen when the
// screen shrank), and Return in a prompt acts as Apply without closing it on a bad value.

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "audit_scene.h"
#include "core/window_geometry.h"
#include "store/settings.h"
#include "ui/bits_alerts_window.h"
#include "ui/blocklist_window.h"
#include "ui/prompt.h"
#include "ui/rewards_window.h"
#include "ui/window_placement.h"
#include "ui/wrap_label.h"

namespace lirra {
namespace {

using testing::AuditScene;
using testing::pump;

TEST(WindowPlacement, FitInsideKeepsWindowsOnTheArea) {
  // The frame takes 8 px on three sides and 32 px for the title bar.
  static_assert(placement::FRAME == 8 && placement::TITLE_BAR == 32);
  const QRect area(0, 0, 1280, 1024);
  const QSize minimum(600, 600);
  struct Case {
    const char* what;
    QRect wanted;
    QRect expected;
  };
  const Case cases[] = {
      {"fits: unchanged", {100, 100, 720, 820}, {100, 100, 720, 820}},
      {"off the right and bottom", {1000, 900, 720, 820}, {552, 196, 720, 820}},
      {"off the left and top", {-500, -300, 720, 820}, {8, 32, 720, 820}},
      {"larger than the area", {0, 0, 1920, 1080}, {8, 32, 1264, 984}},
      {"on a screen that is gone", {3000, 2000, 720, 820}, {552, 196, 720, 820}},
      {"smaller than the minimum", {10, 50, 200, 100}, {10, 50, 600, 600}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placement::fit_inside(c.wanted, area, minimum), c.expected) << c.what;
  }
}

TEST(WindowGeometryJson, ReadsWhatItWritesAndRefusesTheRest) {
  const WindowGeometry stored{-20, 40, 900, 700, true};
  EXPECT_EQ(window_geometry_from_json(window_geometry_to_json(stored)), stored);
  const Json refused[] = {
      Json(),
      Json("720x820"),
      Json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 500}},
      Json{{"x", 0}, {"y", 0}, {"width", 500}},
      Json{{"x", "0"}, {"y", 0}, {"width", 500}, {"height", 500}},
      Json{{"x", 0.5}, {"y", 0}, {"width", 500}, {"height", 500}},
      Json{{"x", 0}, {"y", 0}, {"width", 500000}, {"height", 500}},
  };
  for (const Json& value : refused) {
    EXPECT_EQ(window_geometry_from_json(value), std::nullopt) << value.dump();
  }
  const auto plain = window_geometry_from_json(
      Json{{"x", 5}, {"y", 6}, {"width", 700}, {"height", 650}, {"maximized", "yes"}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->maximized);
}

TEST(WindowBehaviour, MainWindowComesBackWhereItWas) {
  AuditScene scene;
  MainWindow* window = &scene.main();
  const QRect area = window->screen()->availableGeometry();
  window->setGeometry(QRect(area.topLeft() + QPoint(60, 80), QSize(900, 700)));
  pump();
  const QRect placed = window->geometry();
  window->close();  // stores its place on the way out
  const auto stored = window_geometry_from_json(settings::get(WINDOW_GEOMETRY_KEY));
  ASSERT_TRUE(stored);
  EXPECT_EQ(QRect(stored->x, stored->y, stored->width, stored->height), placed);

  window = &scene.reopen();
  EXPECT_EQ(window->geometry(), placed);
}

TEST(WindowBehaviour, MainWindowMovesBackOntoAShrunkScreen) {
  AuditScene scene;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Last run on a larger screen, far to the right and bottom of this one.
  settings::set(WINDOW_GEOMETRY_KEY,
                window_geometry_to_json({area.right() + 400, area.bottom() + 300,
                                         area.width() + 500, area.height() + 500, false}));
  MainWindow& window = scene.main();
  const QRect restored = window.geometry();
  EXPECT_TRUE(area.contains(restored))
      << restored.x() << "," << restored.y() << " " << restored.width() << "x" << restored.height();
  EXPECT_GE(restored.width(), MainWindow::MIN_WIDTH);
  EXPECT_GE(restored.height(), MainWindow::MIN_HEIGHT);
}

// Rewards, Bits alerts and Blocked words belong to the main window: the window system knows
// them as its transients, and each opens centred over it, on its screen also when the main
// window stands in a corner of the screen.
TEST(WindowBehaviour, ManagerWindowsSitOverTheMainWindowOnItsScreen) {
  AuditScene scene;
  MainWindow& main = scene.main();
  const QRect area = main.screen()->availableGeometry();
  const auto open_all = [&]() -> std::vector<QWidget*> {
    main.open_bits_alerts();
    main.open_blocklist();
    QWidget* rewards = scene.open_rewards();
    return {main.bits_alerts_window(), main.blocklist_window(), rewards};
  };

  QRect middle(QPoint(0, 0), main.size());
  middle.moveCenter(area.center());
  main.move(middle.topLeft());
  pump();
  for (QWidget* window : open_all()) {
    ASSERT_NE(window, nullptr);
    SCOPED_TRACE(window->windowTitle().toStdString());
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->transientParent(), main.windowHandle());
    const QPoint off = window->geometry().center() - main.geometry().center();
    EXPECT_LE(off.manhattanLength(), 2);
    window->close();
  }
  pump();

  main.move(area.right() - main.width() + 150, area.bottom() - main.height() + 200);
  pump();
  for (QWidget* window : open_all()) {
    ASSERT_NE(window, nullptr);
    SCOPED_TRACE(window->windowTitle().toStdString());
    EXPECT_TRUE(area.contains(window->geometry()));
  }
}

// Runs `drive` once the prompt's event loop is running.
void while_open(std::function<void()> drive) {
  QTimer::singleShot(0, qApp, std::move(drive));
}

TEST(WindowBehaviour, ReturnInTheCostPromptAppliesAndABadCostKeepsItOpen) {
  QWidget owner;
  owner.show();
  std::vector<QString> messages;
  while_open([&] {
    auto* prompt = owner.findChild<CostPrompt*>();
    ASSERT_NE(prompt, nullptr);
    for (const char* bad : {"0", "-3", "2.5", "lots"}) {
      prompt->entry()->setText(QString::fromLatin1(bad));
      QTest::keyClick(prompt->entry(), Qt::Key_Return);
      EXPECT_TRUE(prompt->isVisible()) << bad;
      messages.push_back(prompt->message()->text());
    }
    prompt->entry()->setText(QStringLiteral("25"));
    QTest::keyClick(prompt->entry(), Qt::Key_Return);
  });
  EXPECT_EQ(ask_reward_cost(&owner, 2), 25);
  ASSERT_EQ(messages.size(), 4u);
  for (const QString& message : messages)
    EXPECT_EQ(message, QString::fromUtf8("Enter a whole number \u2265 1."));
}

TEST(WindowBehaviour, ReturnInTheBitsPromptAppliesTheChosenTier) {
  QWidget owner;
  owner.show();
  while_open([&] {
    auto* prompt = owner.findChild<BitsPrompt*>();
    ASSERT_NE(prompt, nullptr);
    prompt->tiers()->setCurrentText(QStringLiteral("500 Bits"));
    prompt->tiers()->setFocus();
    QTest::keyClick(prompt->tiers(), Qt::Key_Return);
  });
  EXPECT_EQ(ask_bits_cost(&owner), 500);

  while_open([&] { QTest::keyClick(owner.findChild<BitsPrompt*>(), Qt::Key_Escape); });
  EXPECT_EQ(ask_bits_cost(&owner), std::nullopt);
}

}  // namespace
}  // namespace lirra
