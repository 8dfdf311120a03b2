#include "app/run_window.h"

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "base/env.h"
#include "core/lirra_app.h"
#include "ui/branding.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "ui/ui_post.h"

namespace lirra {
namespace {

// For the start-up benchmark: when set, the process ends right after the main window's first
// paint has been flushed.
constexpr const char* ENV_EXIT_AFTER_FIRST_PAINT = "LIRRA_EXIT_AFTER_FIRST_PAINT";

// An exception escaping an event handler stops the loop and is rethrown after it, so the
// start-up code can record it instead of the process aborting inside Qt.
class LirraApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
      exit(1);
      return false;
    }
  }

  void rethrow_failure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::exception_ptr failure_;
};

class FirstPaintExit : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      // Queued: runs once this paint has been drawn and flushed.
      QTimer::singleShot(0, [] {
        std::fflush(nullptr);
        ::_exit(0);
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool seen_ = false;
};

}  // namespace

int run_window(int argc, char** argv) {
  // Desktop identity and theme come before the first window exists.
  branding::set_app_user_model_id();
  QGuiApplication::setDesktopFileName(QString::fromLatin1(branding::DESKTOP_FILE_NAME));
  QCoreApplication::setApplicationName(QStringLiteral("Lirra"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(LirraApp::VERSION));

  // Held outside the try block: a failure must not run their clean-up (a blocked worker could
  // hang it); the process ends right after anyway.
  std::unique_ptr<LirraApplication> qapp;
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<FirstPaintExit> probe;
  try {
    qapp = std::make_unique<LirraApplication>(argc, argv);
    theme::apply(*qapp);
    if (const auto icon = branding::icon_path()) {
      QApplication::setWindowIcon(branding::load_icon(*icon));
    }

    LirraAppSeams seams;
    seams.post = make_qt_poster();
    app = std::make_unique<LirraApp>(std::move(seams));
    window = std::make_unique<MainWindow>(*app, make_qt_dialogs());
    app->attach_view(window.get());
    if (env_is_set_nonempty(ENV_EXIT_AFTER_FIRST_PAINT)) {
      probe = std::make_unique<FirstPaintExit>();
      window->installEventFilter(probe.get());
    }
    window->show();
    // Device probe, engine load and update check run on their own threads: the first paint
    // does not wait for them.
    app->start();
    const int code = qapp->exec();
    qapp->rethrow_failure();
    return code;
  } catch (...) {
    (void)probe.release();
    (void)window.release();
    (void)app.release();
    (void)qapp.release();
    throw;
  }
}

}  // namespace lirra
