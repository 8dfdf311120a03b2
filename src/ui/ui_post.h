#pragma once

#include <QPointer>

#include <functional>

#include "core/app_view.h"

class QObject;

namespace lirra {

// Runs `fn` on the UI thread as soon as possible, unless `guard` is gone by then. Callable from
// any thread; the guard itself is only read on the UI thread.
void post_guarded(const QPointer<QObject>& guard, std::function<void()> fn);

// A PostFn onto the application's event loop (for the application object); calls queued after
// the application object is gone are dropped.
PostFn make_qt_poster();

}  // namespace lirra
