#include "app/run_window.h"

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

#include "app/headless.h"
#include "base/env.h"
#include "core/lirra_app.h"
#include "store/paths.h"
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
// The application starts its background work at the latest this long after the window shows.
constexpr int START_FALLBACK_MS = 300;

// Qt ends the process itself on a fatal error (no display to open, no platform plugin): the
// message goes to error.log first, like any other failure to open the window. Set once, before
// the application object exists; it is the process's message handler from then on.
QtMessageHandler previous_handler = nullptr;

void record_fatal(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    app::write_error_log(base_dir(), "Window failed: " + text.toStdString() + "\n");
  }
  if (previous_handler) previous_handler(type, context, text);
}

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

// Runs a call once the watched window's first paint is done, or after `fallback_ms` when no
// paint comes (a window that starts hidden), whichever is first.
class AfterFirstPaint : public QObject {
 public:
  AfterFirstPaint(QWidget* window, int fallback_ms, std::function<void()> call)
      : QObject(window), call_(std::move(call)) {
    window->installEventFilter(this);
    QTimer::singleShot(fallback_ms, this, [this] { fire(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !fired_) {
      // Queued: runs once this paint has been drawn and flushed.
      QTimer::singleShot(0, this, [this] { fire(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void fire() {
    if (fired_) return;
    fired_ = true;
    call_();
  }

  std::function<void()> call_;
  bool fired_ = false;
};

}  // namespace

int run_window(int argc, char** argv) {
  // Desktop identity and theme come before the first window exists.
  branding::set_app_user_model_id();
  QGuiApplication::setDesktopFileName(QString::fromLatin1(branding::DESKTOP_FILE_NAME));
  QCoreApplication::setApplicationName(QStringLiteral("Lirra"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(LirraApp::VERSION));
  previous_handler = qInstallMessageHandler(record_fatal);

  // Held outside the try block: a failure must not run their clean-up (a blocked worker could
  // hang it); the process ends right after anyway.
  std::unique_ptr<LirraApplication> qapp;
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
  try {
    qapp = std::make_unique<LirraApplication>(argc, argv);
    theme::apply(*qapp);

    LirraAppSeams seams;
    seams.post = make_qt_poster();
    app = std::make_unique<LirraApp>(std::move(seams));
    window = std::make_unique<MainWindow>(*app, make_qt_dialogs());
    app->attach_view(window.get());
    // Device probe, engine load and update check start once the window is on screen: their
    // threads (and the child programs they start) never hold up the first paint.
    LirraApp* started = app.get();
    MainWindow* shown = window.get();
    const bool bench_exit = env_is_set_nonempty(ENV_EXIT_AFTER_FIRST_PAINT);
    new AfterFirstPaint(window.get(), START_FALLBACK_MS, [started, shown, bench_exit] {
      if (bench_exit) {
        std::fflush(nullptr);
        ::_exit(0);
      }
      // The tabs the first frame did not need, then the application's background work, which
      // reports into them.
      shown->build_pages();
      started->start();
      // Dialogs without an icon of their own take the application's.
      if (const auto icon = branding::icon_path()) {
        QApplication::setWindowIcon(branding::load_icon(*icon));
      }
    });  // owned by the window
    window->show();
    const int code = qapp->exec();
    qapp->rethrow_failure();
    return code;
  } catch (...) {
    (void)window.release();
    (void)app.release();
    (void)qapp.release();
    throw;
  }
}

}  // namespace lirra
