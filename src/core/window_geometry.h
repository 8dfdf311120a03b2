#pragma once

#include <optional>

#include "base/json.h"

namespace lirra {

// The main window's place on the desktop between runs: its client area in desktop coordinates
// and whether it was maximized.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;

  bool operator==(const WindowGeometry&) const = default;
};

// The setting that keeps it.
inline constexpr const char* WINDOW_GEOMETRY_KEY = "window_geometry";

// {"x", "y", "width", "height", "maximized"}.
Json window_geometry_to_json(const WindowGeometry& geometry);
// Nullopt for anything but an object with four whole numbers, a positive width and height
// (at most 100000 each) and positions within +-100000; "maximized" is optional.
std::optional<WindowGeometry> window_geometry_from_json(const Json& value);

}  // namespace lirra
