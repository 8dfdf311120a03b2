#include "ui/ui_post.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace lirra {

void post_guarded(const QPointer<QObject>& guard, std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [guard, fn = std::move(fn)] {
        if (guard) fn();
      },
      Qt::QueuedConnection);
}

PostFn make_qt_poster() {
  const QPointer<QObject> app = QCoreApplication::instance();
  return [app](std::function<void()> fn) { post_guarded(app, std::move(fn)); };
}

}  // namespace lirra
