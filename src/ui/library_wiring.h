#pragma once

#include "ui/library_frame.h"

namespace lirra {

// The Library tab's callbacks wired to the voice, sound and media libraries; Test and the change
// report go to the given functions (the application object's in the window).
// The names in each library, in library order.
std::vector<std::string> voice_names();
std::vector<std::string> sound_names();
std::vector<std::string> media_names();

LibraryCallbacks make_library_callbacks(std::function<void(const std::string&)> test_action,
                                        std::function<void()> on_change);

}  // namespace lirra
