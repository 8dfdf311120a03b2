// The start-up baseline: a bare Qt Widgets window of the main window's size that ends the
// process once its first paint is done, as lirra does with LIRRA_EXIT_AFTER_FIRST_PAINT.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class ExitAfterFirstPaint : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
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

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("bare"));
  window.resize(720, 820);
  ExitAfterFirstPaint probe;
  window.installEventFilter(&probe);
  window.show();
  return app.exec();
}
