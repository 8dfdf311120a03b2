// The layout audit over every tab and window (audited_windows.cpp) at the minimum, default and
// full-HD sizes, filled with long names, and again with the bad input streamers run into: a
// 10,000-character reward title, a 400-character invalid hotkey, 500 sounds, a font twice the
// size, a right-to-left desktop. The same tests run on the offscreen platform (ui_test) and on
// a private X server (ui_xvfb_test).

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <QLabel>
#include "audit_scene.h"
#include "layout_audit.h"
#include "library/sounds.h"
#include "ui/hotkeys_section.h"
#include "ui/library_frame.h"
#include "ui/rewards_window.h"
#include "ui/settings_tab.h"
#include "ui/theme.h"

namespace lirra {
namespace {

using testing::audit_layout;
using testing::audit_sizes;
using testing::audited_windows;
using testing::AuditedWindow;
using testing::AuditScene;
using testing::describe;
using testing::resize_and_settle;
using testing::size_text;

// Audits an open window at each of its sizes; every finding fails the test.
void audit_at_every_size(QWidget* window, bool fixed_size, const std::string& name) {
  ASSERT_NE(window, nullptr) << name << " did not open";
  for (const auto& [label, size] : audit_sizes(window, fixed_size)) {
    if (!fixed_size) resize_and_settle(window, size);
    const auto findings = audit_layout(window);
    EXPECT_TRUE(findings.empty()) << name << " at its " << label << " size ("
                                  << size_text(window->size()) << "): " << describe(findings);
  }
}

const AuditedWindow& entry(const std::string& name) {
  for (const auto& window : audited_windows()) {
    if (window.name == name) return window;
  }
  throw std::runtime_error("no audited window " + name);
}

class LayoutAudit : public ::testing::TestWithParam<size_t> {};

TEST_P(LayoutAudit, NothingClippedOverlappingOrOffTheEdge) {
  const AuditedWindow& window = audited_windows()[GetParam()];
  AuditScene scene;
  audit_at_every_size(window.open(scene), window.fixed_size, window.name);
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, LayoutAudit,
                         ::testing::Range<size_t>(0, audited_windows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = audited_windows()[info.param].name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---- Bad input ----

TEST(LayoutAuditBadInput, TenThousandCharacterRewardTitle) {
  AuditScene scene;
  const std::string huge =
      testing::sized(QStringLiteral("Pitk\u00e4 nimi \U0001F525 "), 10000).toStdString();
  scene.list_rewards({{huge, 100}, {"Hi", 5}});
  auto* rewards = static_cast<RewardsWindow*>(scene.open_rewards());
  audit_at_every_size(rewards, false, "rewards");
  audit_at_every_size(testing::show_owned(rewards->open_dialog("r0")), false, "reward-dialog");
}

TEST(LayoutAuditBadInput, FourHundredCharacterInvalidHotkey) {
  AuditScene scene;
  MainWindow& window = scene.main();
  window.tabs()->setCurrentWidget(window.settings_tab());
  QLineEdit* entry = window.hotkeys_section()->entry("hotkey_read_chat");
  ASSERT_NE(entry, nullptr);
  QString combo;
  while (combo.size() < 400) combo += QStringLiteral("ctrl+hyper+");
  entry->setFocus();
  entry->selectAll();
  QTest::keyClicks(entry, combo.left(400));  // typed, as a user would
  QTest::keyClick(entry, Qt::Key_Return);
  testing::pump();
  ASSERT_TRUE(window.hotkeys_section()->status_label()->text().startsWith("Invalid hotkey: "))
      << window.hotkeys_section()->status_label()->text().toStdString();
  audit_at_every_size(&window, false, "main-settings");
}

TEST(LayoutAuditBadInput, FiveHundredSounds) {
  AuditScene scene;
  const auto clip = scene.scratch() / "clip.wav";
  for (int i = 0; i < 500; ++i) {
    sounds::add_sound(
        testing::sized(QStringLiteral("\u00e4\u00e4ni %1 \U0001F3B5 ").arg(i), 30).toStdString(),
        clip);
  }
  for (const char* name : {"main-library", "main-twitch", "bits-alerts"}) {
    const AuditedWindow& window = entry(name);
    audit_at_every_size(window.open(scene), window.fixed_size, name);
  }
}

// A desktop font twice the size, or a right-to-left desktop: every window still fits, or
// scrolls, at its default size.
class LayoutAuditDesktop : public ::testing::TestWithParam<size_t> {
 protected:
  void TearDown() override {
    QApplication::setFont(theme::default_font());
    QApplication::setLayoutDirection(Qt::LeftToRight);
  }
};

TEST_P(LayoutAuditDesktop, DoubleSizeFont) {
  QFont font = theme::default_font();
  font.setPixelSize(font.pixelSize() * 2);
  QApplication::setFont(font);
  const AuditedWindow& window = audited_windows()[GetParam()];
  AuditScene scene;
  QWidget* shown = window.open(scene);
  ASSERT_NE(shown, nullptr);
  resize_and_settle(shown, shown->size());
  const auto findings = audit_layout(shown);
  EXPECT_TRUE(findings.empty()) << window.name << " at " << size_text(shown->size()) << ": "
                                << describe(findings);
}

TEST_P(LayoutAuditDesktop, RightToLeft) {
  QApplication::setLayoutDirection(Qt::RightToLeft);
  const AuditedWindow& window = audited_windows()[GetParam()];
  AuditScene scene;
  audit_at_every_size(window.open(scene), window.fixed_size, window.name);
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, LayoutAuditDesktop,
                         ::testing::Range<size_t>(0, audited_windows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = audited_windows()[info.param].name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace lirra
