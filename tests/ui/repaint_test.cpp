// After every rebuild of a list (add, delete, bulk actions, a reload from the backend) the
// window shows exactly what a freshly opened window in the same state shows, pixel for pixel:
// no old rows, no stale "empty" line, no smeared buttons left behind.

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "audit_scene.h"
#include "layout_audit.h"
#include "library/bits.h"
#include "library/blocklist.h"
#include "ui/bits_alerts_window.h"
#include "ui/blocklist_window.h"
#include "ui/library_frame.h"
#include "ui/rewards_window.h"

namespace lirra {
namespace {

using testing::AuditScene;
using testing::pump;
using testing::shown_image;

// Where two pictures first differ, or nothing.
std::string first_difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) {
    return "sizes differ: " + std::to_string(a.width()) + "x" + std::to_string(a.height()) +
           " and " + std::to_string(b.width()) + "x" + std::to_string(b.height());
  }
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  int count = 0;
  QPoint first(-1, -1);
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      if (p[col] == q[col]) continue;
      if (count++ == 0) first = QPoint(col, row);
    }
  }
  if (count == 0) return "";
  return std::to_string(count) + " pixel(s) differ, the first at " + std::to_string(first.x()) +
         "," + std::to_string(first.y());
}

class RepaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A steady text cursor: a blink must not count as a difference.
    QApplication::setCursorFlashTime(0);
  }
  void TearDown() override { QApplication::setCursorFlashTime(1000); }

  // The window after a rebuild against the same window opened afresh: `reopen` closes it and
  // opens it again in the state the stores hold now; the status line is carried over.
  void expect_same_as_fresh(const std::string& step, QWidget* shown, QLabel* status,
                            const std::function<std::pair<QWidget*, QLabel*>()>& reopen) {
    SCOPED_TRACE(step);
    const QImage after = shown_image(shown);
    const QString status_text = status->text();
    const QSize size = shown->size();
    auto [fresh, fresh_status] = reopen();
    ASSERT_NE(fresh, nullptr);
    fresh->resize(size);
    fresh_status->setText(status_text);
    pump();
    const QImage again = shown_image(fresh);
    const std::string difference = first_difference(after, again);
    EXPECT_TRUE(difference.empty()) << step << ": " << difference;
    if (!difference.empty() && !qEnvironmentVariableIsEmpty("LIRRA_REPAINT_DUMP")) {
      const QString base = qEnvironmentVariable("LIRRA_REPAINT_DUMP") + "/" +
                           QString::fromStdString(step).replace(' ', '_');
      after.save(base + "-after.png");
      again.save(base + "-fresh.png");
    }
  }

  AuditScene scene;
};

TEST_F(RepaintTest, BitsAlertsListAfterEveryChange) {
  MainWindow& main = scene.main();
  const auto open = [&main]() {
    main.open_bits_alerts();
    BitsAlertsWindow* window = main.bits_alerts_window();
    window->ask_bits = [] { return std::optional<long long>(1000); };
    // The title entry takes the focus shortly after opening.
    AuditScene::wait_ui([window] { return window->title_entry()->hasFocus(); });
    return window;
  };
  BitsAlertsWindow* window = open();
  const auto reopen = [&]() -> std::pair<QWidget*, QLabel*> {
    window->close();
    pump();
    window = open();
    return {window, window->status()};
  };
  const auto step = [&](const std::string& name, const std::function<void()>& change) {
    change();
    pump();
    expect_same_as_fresh(name, window, window->status(), reopen);
  };
  scene.dialogs().answers = {true, true};
  const long long first = bits::list_alerts().front().id;

  step("add", [&] {
    window->title_entry()->setText(QStringLiteral("Hydrate"));
    window->add_from_form();
  });
  step("bulk disable", [&] {
    window->select_all(true);
    window->bulk_enable(false);
  });
  step("bulk set bits", [&] {
    window->select_all(true);
    window->bulk_set_bits();
  });
  step("clear image", [&] { window->clear_image(first); });
  step("remove one", [&] { window->remove(first); });
  step("bulk remove all", [&] {
    window->select_all(true);
    window->bulk_remove();
  });
  step("add to an empty list", [&] {
    window->title_entry()->setText(QStringLiteral("Back again"));
    window->add_from_form();
  });
}

TEST_F(RepaintTest, BlockedWordsAfterEveryChange) {
  MainWindow& main = scene.main();
  const auto open = [&main]() {
    main.open_blocklist();
    BlocklistWindow* window = main.blocklist_window();
    AuditScene::wait_ui([window] { return window->entry()->hasFocus(); });
    return window;
  };
  BlocklistWindow* window = open();
  const auto reopen = [&]() -> std::pair<QWidget*, QLabel*> {
    window->close();
    pump();
    window = open();
    return {window, window->status()};
  };
  const auto step = [&](const std::string& name, const std::function<void()>& change) {
    change();
    pump();
    expect_same_as_fresh(name, window, window->status(), reopen);
  };
  step("add", [&] {
    window->entry()->setText(QStringLiteral("kielletty sana"));
    window->add_from_entry();
  });
  step("add a starter list", [&] { window->add_starter_list(); });
  step("remove every word", [&] {
    for (const auto& word : blocklist::list_words()) window->remove_word(word);
  });
}

TEST_F(RepaintTest, RewardsListAfterReloadsFromTheBackend) {
  auto* window = static_cast<RewardsWindow*>(scene.open_rewards());
  // Every load or change shows a status ending in "…" until it lands.
  const auto loaded = [](RewardsWindow* w) {
    return AuditScene::wait_ui(
        [w] { return !w->status()->text().endsWith(QStringLiteral("\u2026")); });
  };
  const auto reopen = [&]() -> std::pair<QWidget*, QLabel*> {
    window->close();
    pump();
    window = static_cast<RewardsWindow*>(scene.open_rewards());
    loaded(window);
    return {window, window->status()};
  };
  const auto step = [&](const std::string& name, const std::function<void()>& change) {
    change();
    ASSERT_TRUE(loaded(window));
    pump();
    expect_same_as_fresh(name, window, window->status(), reopen);
  };
  step("bulk enable", [&] {
    window->select_all(true);
    window->bulk_enable(true);
    AuditScene::wait_ui([&] { return window->selection().empty(); });
  });
  step("fewer rewards", [&] {
    scene.list_rewards({{"Only one left", 10}});
    window->refresh();
    AuditScene::wait_ui([&] { return window->status()->text() == "1 reward(s)."; });
  });
  step("none left", [&] {
    scene.list_rewards({});
    window->refresh();
    AuditScene::wait_ui([&] { return window->status()->text().isEmpty(); });
  });
}

TEST_F(RepaintTest, LibraryListsAfterAddAndRemove) {
  MainWindow* main = &scene.main();
  main->tabs()->setCurrentWidget(main->library_frame());
  pump();
  const auto reopen = [&]() -> std::pair<QWidget*, QLabel*> {
    main = &scene.reopen();
    main->tabs()->setCurrentWidget(main->library_frame());
    pump();
    return {main, main->library_frame()->status_label()};
  };
  const auto step = [&](const std::string& name, const std::function<void()>& change) {
    change();
    pump();
    expect_same_as_fresh(name, main, main->library_frame()->status_label(), reopen);
  };
  const auto click = [&](const char* list, const char* button) {
    auto* scroll = main->library_frame()->findChild<QWidget*>(list);
    QPushButton* first = scroll->findChild<QPushButton*>(button);
    ASSERT_NE(first, nullptr);
    first->click();
  };
  step("remove a sound", [&] { click("sounds_list", "remove_btn"); });
  step("remove a media alert", [&] { click("media_list", "remove_btn"); });
  step("add a sound", [&] {
    scene.dialogs().files.push_back(scene.scratch() / "clip.wav");
    main->library_frame()->findChild<QPushButton*>("add_sounds")->click();
  });
}

}  // namespace
}  // namespace lirra
