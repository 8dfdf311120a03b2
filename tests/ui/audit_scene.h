#pragma once

// The application filled with content and shown, for the layout audit, the repaint test and the
// screenshots in docs/screens: the real application object under the real main window, real
// libraries in a private data folder and a recording stream backend for the rewards.

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/lirra_app.h"
#include "support/recording_backend.h"
#include "test_env.h"
#include "ui/main_window.h"
#include "ui_test_util.h"

namespace lirra::testing {

// What the libraries, lists and status lines hold.
enum class Content {
  // 60-character titles and names in English, Finnish and emoji: what breaks a layout.
  long_names,
  // What a streamer's setup looks like, for the screenshots.
  everyday,
};

// A 60-character name in Finnish, the longest a library or viewer list is filled with.
QString long_name();

// Exactly `chars` characters (code points) of `text`, repeated as needed.
QString sized(const QString& text, int chars);

class AuditScene {
 public:
  explicit AuditScene(Content content = Content::long_names);
  ~AuditScene();
  AuditScene(const AuditScene&) = delete;
  AuditScene& operator=(const AuditScene&) = delete;

  // Opens the main window (once) over the filled libraries; the window is shown.
  MainWindow& main();
  // Closes the main window and its application object and opens them again over the same data.
  MainWindow& reopen();
  LirraApp& app() { return *app_; }
  RecordingBackend& backend() { return backend_; }
  ScriptedDialogs& dialogs() { return *dialogs_; }
  Content content() const { return content_; }
  const std::filesystem::path& scratch() const { return scratch_.path(); }

  // The rewards the recording backend lists (before the window opens).
  void list_rewards(const std::vector<std::pair<std::string, int>>& titles_and_costs);
  // Connects Twitch to the recording backend and opens the rewards window with its list loaded.
  QWidget* open_rewards();

  // Runs the Qt loop until `done` holds (up to 20 s); its last answer.
  static bool wait_ui(const std::function<bool()>& done);

 private:
  void fill();

  Content content_;
  ScopedDataHome home_;
  ScopedEnv no_server_{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  ScopedEnv dev_{"LIRRA_TWITCH_DEV", "1"};
  TempDir scratch_;
  RecordingBackend backend_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<LirraApp> app_;
  std::unique_ptr<MainWindow> window_;
};

// One window or tab the audit opens. Add yours to audited_windows() in audited_windows.cpp.
struct AuditedWindow {
  std::string name;  // also its screenshot's file name, docs/screens/<name>.png
  // Shows it over a scene whose main window is open; returns the top-level window to audit.
  std::function<QWidget*(AuditScene&)> open;
  // Its size cannot change (a fixed-size dialog): audited at that size only.
  bool fixed_size = false;
};

const std::vector<AuditedWindow>& audited_windows();

// Shows a window or dialog without waiting for it; its parent owns it (it is deleted when
// closed).
QWidget* show_owned(QWidget* window);

// The sizes a window is audited at: its minimum, the size it opened with and 1920x1080.
std::vector<std::pair<std::string, QSize>> audit_sizes(QWidget* window, bool fixed_size);

// Resizes a top-level window and lets its layouts settle.
void resize_and_settle(QWidget* window, const QSize& size);

}  // namespace lirra::testing
