#pragma once

#include <memory>
#include <utility>

#include "core/lirra_app.h"
#include "ui/main_window.h"
#include "ui/ui_post.h"
#include "ui_test_util.h"

namespace lirra::testing {

// The real window shown over a real application object. `seams` may carry a test's own seams;
// posting to the Qt loop and a harmless exit are filled in here.
inline void open_window(std::unique_ptr<LirraApp>& app, std::unique_ptr<MainWindow>& window,
                        std::shared_ptr<Dialogs> dialogs, LirraAppSeams seams = {}) {
  seams.post = make_qt_poster();
  seams.hard_exit = [](int) {};
  app = std::make_unique<LirraApp>(std::move(seams));
  window = std::make_unique<MainWindow>(*app, std::move(dialogs));
  app->attach_view(window.get());
  window->show();
  pump();
}

}  // namespace lirra::testing
