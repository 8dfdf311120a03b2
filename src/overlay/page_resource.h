#pragma once

#include <string_view>

namespace lirra::overlay {

// The caption page (page.html), compiled into the program. It holds the placeholders
// "__LIRRA_STYLE__" and "__LIRRA_CONFIG__" that render_page fills.
extern const std::string_view PAGE_HTML;

}  // namespace lirra::overlay
