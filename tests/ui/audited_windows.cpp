// Every tab, window, dialog and prompt of the application, as the layout audit and the
// screenshots open them. A new window or panel adds its entry here.

#include <QInputDialog>
#include <QMessageBox>
#include <QTabWidget>

#include "audit_scene.h"
#include "ui/bits_alerts_window.h"
#include "ui/blocklist_window.h"
#include "ui/dialogs.h"
#include "ui/hotkey_capture.h"
#include "ui/rewards_window.h"
#include "ui/transcript_dialog.h"
#include "ui/viewer_voices_window.h"

namespace lirra::testing {
namespace {

// The main window on one of its tabs.
AuditedWindow tab(const char* name, int index) {
  return {name, [index](AuditScene& scene) -> QWidget* {
            MainWindow& window = scene.main();
            window.tabs()->setCurrentIndex(index);
            pump();
            return &window;
          }};
}

}  // namespace

QWidget* show_owned(QWidget* window) {
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  pump();
  return window;
}

const std::vector<AuditedWindow>& audited_windows() {
  static const std::vector<AuditedWindow> windows{
      tab("main-speak", 0),
      tab("main-library", 1),
      tab("main-twitch", 2),
      tab("main-youtube", 3),
      tab("main-overlay", 4),
      tab("main-settings", 5),
      {"rewards", [](AuditScene& scene) { return scene.open_rewards(); }},
      {"reward-dialog",
       [](AuditScene& scene) -> QWidget* {
         auto* rewards = static_cast<RewardsWindow*>(scene.open_rewards());
         return show_owned(rewards->open_dialog("r0"));
       }},
      {"cost-prompt",
       [](AuditScene& scene) -> QWidget* {
         QWidget* rewards = scene.open_rewards();
         return show_owned(new CostPrompt(rewards, 3));
       }},
      {"bits-alerts",
       [](AuditScene& scene) -> QWidget* {
         scene.main().open_bits_alerts();
         return scene.main().bits_alerts_window();
       }},
      {"bits-prompt",
       [](AuditScene& scene) -> QWidget* {
         scene.main().open_bits_alerts();
         return show_owned(new BitsPrompt(scene.main().bits_alerts_window()));
       }},
      {"blocklist",
       [](AuditScene& scene) -> QWidget* {
         scene.main().open_blocklist();
         return scene.main().blocklist_window();
       }},
      {"viewer-voices",
       [](AuditScene& scene) -> QWidget* {
         scene.main().open_viewer_voices();
         return scene.main().viewer_voices_window();
       }},
      {"transcript-dialog",
       [](AuditScene& scene) -> QWidget* {
         const bool everyday = scene.content() == Content::everyday;
         const QString name = everyday ? QStringLiteral("Narrator") : long_name();
         const QString said = everyday ? QStringLiteral("Hello there, welcome to the stream.")
                                       : sized(long_name() + QStringLiteral(" "), 400);
         return show_owned(new TranscriptDialog(name, said, &scene.main()));
       }},
      {"hotkey-recorder",
       [](AuditScene& scene) -> QWidget* { return show_owned(new HotkeyCapture(&scene.main())); },
       true},
      {"name-prompt",
       [](AuditScene& scene) -> QWidget* {
         return show_owned(make_text_prompt(&scene.main(), QStringLiteral("Name this voice"),
                                            QStringLiteral("Voice name:"))
                               .release());
       }},
      {"remove-question",
       [](AuditScene& scene) -> QWidget* {
         scene.main().open_bits_alerts();
         return show_owned(make_question(scene.main().bits_alerts_window(),
                                         QStringLiteral("Remove alerts"),
                                         QStringLiteral("Remove 3 alert(s)?"))
                               .release());
       },
       true},
  };
  return windows;
}

}  // namespace lirra::testing
