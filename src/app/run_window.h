#pragma once

namespace lirra {

// Opens the main window and runs its event loop: desktop identity, the application object, the
// theme, the window. Returns when the loop ends; the caller then ends the process at once.
// A failure to build the window, or one that escapes an event handler, is thrown to the caller.
int run_window(int argc, char** argv);

}  // namespace lirra
