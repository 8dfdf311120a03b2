// The queue panel: it draws what the application gives it, forwards its buttons with the item's
// id, draws at most once a frame however often the queue changes, holds a bounded number of
// rows, and sits in the main window between the tabs and the bottom bar at every size.

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/lirra_app.h"
#include "open_window.h"
#include "test_env.h"
#include "ui/bottom_bar.h"
#include "ui/main_window.h"
#include "ui/queue_panel.h"
#include "ui/status_area.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

using testing::pump;

// The closed panel's "Pause queue" button at the default size, as tests/e2e clicks it.
constexpr int QUEUE_PAUSE_X = 545;
constexpr int QUEUE_PAUSE_Y = 712;

ItemOrigin viewer_origin(const std::string& login, const std::string& name,
                         ItemSource source = ItemSource::Twitch) {
  ItemOrigin origin = ItemOrigin::of(source);
  origin.service = source == ItemSource::YouTube ? "youtube" : "twitch";
  origin.viewer = login;
  origin.viewer_name = name;
  return origin;
}

QueueEntry line(ItemId id, const std::string& text, const ItemOrigin& origin,
                std::optional<std::string> ev_kind = "chat") {
  QueueEntry entry;
  entry.id = id;
  entry.text = text;
  entry.origin = origin;
  entry.ev_kind = std::move(ev_kind);
  entry.at = std::chrono::system_clock::now();
  return entry;
}

QueueEntry ended(QueueEntry entry, ItemEnd end, bool replayable) {
  entry.end = end;
  entry.replayable = replayable;
  return entry;
}

// What the panel's buttons asked for, in order.
struct Calls {
  std::vector<std::string> log;
  QueuePanel::Handlers handlers() {
    return {
        .skip = [this] { log.push_back("skip"); },
        .clear = [this] { log.push_back("clear"); },
        .pause = [this] { log.push_back("pause"); },
        .resume = [this] { log.push_back("resume"); },
        .remove = [this](ItemId id) { log.push_back("remove " + std::to_string(id)); },
        .replay = [this](ItemId id) { log.push_back("replay " + std::to_string(id)); },
        .mute = [this](const ItemOrigin& o) { log.push_back("mute " + o.viewer); },
        .unmute = [this](const MutedViewer& v) { log.push_back("unmute " + v.login); },
    };
  }
};

QPushButton* button_of(QWidget* row, const QString& accessible) {
  for (QPushButton* button : row->findChildren<QPushButton*>()) {
    if (button->accessibleName() == accessible || button->text() == accessible) return button;
  }
  return nullptr;
}

QString row_text(QWidget* row) {
  QStringList parts;
  for (QLabel* label : row->findChildren<QLabel*>()) {
    if (label->isVisibleTo(row) && !label->text().isEmpty()) parts << label->text();
  }
  return parts.join(QStringLiteral(" | "));
}

QueueDisplay sample_display() {
  QueueDisplay display;
  NowPlaying now{
      line(1, "Hello there, this is a rather long line from chat", viewer_origin("ann", "Ann")),
      true, 5.0};
  now.entry.duration = 10.0;
  display.queue.now = now;
  QueueEntry sound = line(3, "Horn", ItemOrigin::of(ItemSource::Test), std::nullopt);
  sound.kind = ItemKind::Sound;
  display.queue.pending = {
      line(2, "First pending line", viewer_origin("bea", "Bea", ItemSource::YouTube)),
      sound,
      line(4, "Thanks for the stream!", viewer_origin("eve", "Eve", ItemSource::Reward),
           std::nullopt),
      line(5, "one two three four five six seven eight nine ten eleven twelve thirteen",
           viewer_origin("cid", "Cid")),
  };
  display.queue.history = {
      ended(line(9, "Played line", viewer_origin("dee", "Dee")), ItemEnd::Played, true),
      ended(line(8, "", viewer_origin("eve", "Eve")), ItemEnd::BlockedWord, false),
      ended(line(7, "From a muted one", viewer_origin("troll", "Troll")), ItemEnd::QueueFull, true),
  };
  display.queue.capacity = 20;
  display.muted = {MutedViewer{"twitch", "troll", "Troll"}};
  return display;
}

TEST(QueuePanelRows, RowsShowTheItemsAndTheirButtonsForwardTheirIds) {
  Calls calls;
  QueuePanel panel(calls.handlers());
  panel.resize(720, 320);
  panel.show();
  panel.set_expanded(true);
  panel.show_queue(sample_display());
  panel.flush();

  EXPECT_EQ(panel.toggle_button()->accessibleName(), "Queue");
  EXPECT_EQ(panel.pause_button()->text(), "Pause queue");
  EXPECT_EQ(panel.clear_button()->text(), "Clear queue");
  EXPECT_EQ(panel.skip_button()->text(), "Skip");
  EXPECT_TRUE(panel.summary()->text().startsWith("Speaking: Ann (Twitch)"));
  EXPECT_TRUE(panel.summary()->text().contains("4 waiting"));
  EXPECT_NEAR(panel.clip_progress()->value() / 1000.0, 0.5, 0.1);

  const auto pending = panel.pending_rows();
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(row_text(pending[0]), "YouTube | Bea \u00b7 chat \u00b7 First pending line");
  EXPECT_EQ(row_text(pending[1]), "Test | sound \u00b7 Horn");
  EXPECT_EQ(row_text(pending[2]), "Reward | Eve \u00b7 line \u00b7 Thanks for the stream!");
  EXPECT_TRUE(row_text(pending[3]).endsWith("eleven twelve\u2026"))
      << row_text(pending[3]).toStdString();
  button_of(pending[1], "Remove")->click();

  panel.show_list(QueuePanel::HISTORY);
  const auto history = panel.history_rows();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_TRUE(row_text(history[0]).contains("spoken"));
  EXPECT_TRUE(row_text(history[1]).contains("(not shown)"));
  EXPECT_TRUE(row_text(history[1]).contains("blocked word"));
  EXPECT_TRUE(button_of(history[0], "Replay")->isVisibleTo(&panel));
  EXPECT_FALSE(button_of(history[1], "Replay")->isVisibleTo(&panel));
  EXPECT_TRUE(button_of(history[0], "Mute viewer")->isVisibleTo(&panel));
  EXPECT_FALSE(button_of(history[2], "Mute viewer")->isVisibleTo(&panel));  // already muted
  EXPECT_EQ(button_of(history[0], "Mute viewer")->toolTip(), "Mute viewer for this session");
  button_of(history[0], "Replay")->click();
  button_of(history[0], "Mute viewer")->click();

  panel.show_list(QueuePanel::MUTED);
  const auto muted = panel.muted_rows();
  ASSERT_EQ(muted.size(), 1u);
  EXPECT_EQ(row_text(muted[0]), "Troll (Twitch)");
  button_of(muted[0], "Unmute")->click();

  const QString shots = qEnvironmentVariable("LIRRA_SHOTS_DIR");
  if (!shots.isEmpty()) {
    QDir().mkpath(shots);
    for (const char* list : {QueuePanel::PENDING, QueuePanel::HISTORY, QueuePanel::MUTED}) {
      panel.show_list(QString::fromLatin1(list));
      pump();
      panel.grab().save(shots +
                        QStringLiteral("/queue-list-%1.png").arg(QString::fromLatin1(list)));
    }
  }

  panel.pause_button()->click();
  panel.skip_button()->click();
  panel.clear_button()->click();
  QueueDisplay paused = sample_display();
  paused.queue.paused = true;
  paused.queue.now.reset();
  panel.show_queue(paused);
  panel.flush();
  EXPECT_EQ(panel.pause_button()->text(), "Resume queue");
  EXPECT_TRUE(panel.summary()->text().endsWith("paused"));
  EXPECT_FALSE(panel.skip_button()->isEnabled());
  panel.pause_button()->click();
  EXPECT_EQ(calls.log, (std::vector<std::string>{"remove 3", "replay 9", "mute dee", "unmute troll",
                                                 "pause", "skip", "clear", "resume"}));
}

TEST(QueuePanelRows, AThousandChangesDrawAtMostOncePerFrame) {
  Calls calls;
  QueuePanel panel(calls.handlers());
  panel.show();
  panel.set_expanded(true);
  pump();
  const int before = panel.draws();
  QueueDisplay display = sample_display();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    display.queue.pending[0].text = "change " + std::to_string(i);
    panel.show_queue(display);
    if (i % 100 == 0) pump();  // the loop turns meanwhile, as it would under a burst
  }
  QTest::qWait(3 * QueuePanel::FRAME_MS);
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  const int draws = panel.draws() - before;
  EXPECT_GE(draws, 1);
  EXPECT_LE(draws, 2 + elapsed_ms / QueuePanel::FRAME_MS) << elapsed_ms << " ms";
  // The last change is what shows.
  EXPECT_TRUE(row_text(panel.pending_rows()[0]).contains("change 999"));
}

TEST(QueuePanelRows, RowsStayBoundedByTheCapacityAndTheHistory) {
  Calls calls;
  QueuePanel panel(calls.handlers());
  panel.show();
  panel.set_expanded(true);
  QueueDisplay display;
  for (ItemId id = 1; id <= 20; ++id) {
    display.queue.pending.push_back(line(id, "pending", viewer_origin("v", "V")));
  }
  for (ItemId id = 100; id < 150; ++id) {
    display.queue.history.push_back(
        ended(line(id, "past", viewer_origin("v", "V")), ItemEnd::Played, true));
  }
  for (int i = 0; i < 1000; ++i) {
    display.muted.push_back(MutedViewer{"twitch", "m" + std::to_string(i), ""});
  }
  for (const char* list : {QueuePanel::PENDING, QueuePanel::HISTORY, QueuePanel::MUTED}) {
    panel.show_list(QString::fromLatin1(list));
    // A few new rows a frame: a first draw never waits for all of them.
    EXPECT_LE(panel.pending_rows().size() + panel.history_rows().size() + panel.muted_rows().size(),
              20u + 50u + 20u);
    for (int round = 0; round < 3; ++round) {
      panel.show_queue(display);
      panel.flush();
    }
  }
  EXPECT_EQ(panel.pending_rows().size(), 20u);
  EXPECT_EQ(panel.history_rows().size(), 50u);
  EXPECT_EQ(panel.muted_rows().size(), static_cast<size_t>(QueuePanel::MUTED_ROWS));
  EXPECT_NE(testing::find_by_text<QLabel>(&panel, QStringLiteral("and 980 more")), nullptr);
  // Rows are reused, never piled up: 20 + 50 + 20 rows and the panel's own few buttons.
  EXPECT_LE(panel.findChildren<QPushButton*>().size(), 20u + 2u * 50u + 20u + 10u);

  display.queue.pending.resize(2);
  panel.show_list(QString::fromLatin1(QueuePanel::PENDING));
  panel.show_queue(display);
  panel.flush();
  EXPECT_EQ(panel.pending_rows().size(), 2u);
}

// The panel in the real window over a real (unstarted) application object.
class QueueInWindow : public ::testing::Test {
 protected:
  void SetUp() override { testing::open_window(app, window, dialogs); }
  void TearDown() override {
    window.reset();
    app.reset();
  }

  testing::ScopedDataHome home;
  testing::ScopedEnv no_server{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
};

TEST_F(QueueInWindow, ThePanelSteersTheQueueAndFitsAtEverySize) {
  QueuePanel* panel = window->queue_panel();
  ASSERT_NE(panel, nullptr);
  // Between the tabs and the bottom bar.
  EXPECT_LT(window->tabs()->geometry().bottom(), panel->geometry().top());
  EXPECT_LT(panel->geometry().bottom(), window->bottom_bar()->geometry().top());

  // Where the desktop test clicks "Pause queue": the closed panel at the default size.
  EXPECT_EQ(window->size(), QSize(MainWindow::WIDTH, MainWindow::HEIGHT));
  EXPECT_TRUE(panel->pause_button()
                  ->geometry()
                  .translated(panel->pause_button()->parentWidget()->mapTo(window.get(), QPoint()))
                  .contains(QPoint(QUEUE_PAUSE_X, QUEUE_PAUSE_Y)))
      << panel->pause_button()->mapTo(window.get(), QPoint()).x() << ","
      << panel->pause_button()->mapTo(window.get(), QPoint()).y();
  panel->pause_button()->click();
  EXPECT_TRUE(app->queue_paused());
  EXPECT_EQ(window->status_area()->status()->text(), "Queue paused -- 0 waiting.");
  const std::pair<const char*, const char*> lines[] = {
      {"ann", "Hello everyone, great stream today!"},
      {"bea", "Can you read this in a Finnish voice? Kiitos paljon!"},
      {"cid", "Third line in the queue, waiting for its turn."},
      {"dee", "And a fourth one \U0001F600 with an emoji."},
  };
  for (const auto& [login, text] : lines) {
    SpeechItem item = SpeechItem::tts(text);
    item.origin = viewer_origin(
        login, std::string(1, static_cast<char>(std::toupper(login[0]))) + (login + 1));
    item.ev_kind = "chat";
    ASSERT_NE(app->_queue_item(std::move(item)), 0u);
  }
  panel->set_expanded(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->pending_rows().size() == 4; }, 5000));
  EXPECT_EQ(panel->pause_button()->text(), "Resume queue");

  const QString shots = qEnvironmentVariable("LIRRA_SHOTS_DIR");
  for (const QSize size : {QSize(600, 600), QSize(720, 820), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    pump();
    QTest::qWait(2 * QueuePanel::FRAME_MS);
    const QRect inside = window->rect();
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      const QRect at(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
      EXPECT_TRUE(inside.contains(at))
          << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
    // The header's controls sit side by side without touching.
    const QRect toggle = panel->toggle_button()->geometry();
    const QRect pause = panel->pause_button()->geometry();
    const QRect clear = panel->clear_button()->geometry();
    EXPECT_LT(toggle.right(), panel->summary()->geometry().left());
    EXPECT_LT(panel->summary()->geometry().right(), pause.left());
    EXPECT_LT(pause.right(), clear.left());
    EXPECT_GE(pause.width(), panel->pause_button()->sizeHint().width());
    EXPECT_GE(clear.width(), panel->clear_button()->sizeHint().width());

    for (QWidget* row : panel->pending_rows()) {
      QPushButton* remove = button_of(row, "Remove");
      EXPECT_GE(remove->width(), remove->sizeHint().width());
    }
    // The tabs keep room to work in.
    EXPECT_GE(window->tabs()->height(), 100);
    if (!shots.isEmpty()) {
      QDir().mkpath(shots);
      window->grab().save(
          shots + QStringLiteral("/queue-panel-%1x%2.png").arg(size.width()).arg(size.height()));
    }
  }

  if (!shots.isEmpty()) {
    // The README's picture: a line playing and four waiting, at the default size.
    window->resize(MainWindow::WIDTH, MainWindow::HEIGHT);
    panel->show_list(QString::fromLatin1(QueuePanel::PENDING));
    window->show_queue(sample_display());
    window->set_status("Speaking: Ann (Twitch)");
    panel->flush();
    pump();
    window->grab().save(shots + QStringLiteral("/queue-panel.png"));
    window->show_queue(app->queue_display());
    panel->flush();
  }

  panel->clear_button()->click();
  EXPECT_EQ(window->status_area()->status()->text(), "Cleared 4 items from the queue.");
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->pending_rows().empty(); }, 5000));
}

}  // namespace
}  // namespace lirra
