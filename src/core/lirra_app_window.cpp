// The main window's remembered place (settings key "window_geometry").
#include "core/lirra_app.h"
#include "core/window_geometry.h"
#include "store/settings.h"

namespace lirra {

std::optional<WindowGeometry> LirraApp::window_geometry() const {
  return window_geometry_from_json(settings::get(WINDOW_GEOMETRY_KEY));
}

void LirraApp::_remember_window_geometry(const WindowGeometry& geometry) {
  if (window_geometry() == geometry) return;  // no write when nothing moved
  settings::set(WINDOW_GEOMETRY_KEY, window_geometry_to_json(geometry));
}

}  // namespace lirra
