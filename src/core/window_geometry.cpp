#include "core/window_geometry.h"

namespace lirra {
namespace {

// Larger than any desktop; a stored value beyond it is not a window's.
constexpr long long LIMIT = 100000;

std::optional<int> whole(const Json& object, const char* key, long long low) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const long long value = it->get<long long>();
  if (value < low || value > LIMIT) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

Json window_geometry_to_json(const WindowGeometry& geometry) {
  return Json{{"x", geometry.x},
              {"y", geometry.y},
              {"width", geometry.width},
              {"height", geometry.height},
              {"maximized", geometry.maximized}};
}

std::optional<WindowGeometry> window_geometry_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto x = whole(value, "x", -LIMIT);
  const auto y = whole(value, "y", -LIMIT);
  const auto width = whole(value, "width", 1);
  const auto height = whole(value, "height", 1);
  if (!x || !y || !width || !height) return std::nullopt;
  WindowGeometry geometry{*x, *y, *width, *height, false};
  const auto maximized = value.find("maximized");
  if (maximized != value.end() && maximized->is_boolean())
    geometry.maximized = maximized->get<bool>();
  return geometry;
}

}  // namespace lirra
