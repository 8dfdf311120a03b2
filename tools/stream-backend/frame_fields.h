#pragma once

#include <string>

#include "base/json.h"

// Reading a service's event payload into an app frame: a member read as the service documents
// it; a missing one or one of another type throws MissingField and the event is skipped.
namespace lirra::backend {

struct MissingField {
  std::string what;
};

inline const Json& object_at(const Json& parent, const char* name) {
  const auto it = parent.find(name);
  if (it == parent.end() || !it->is_object()) throw MissingField{std::string(name) + " missing"};
  return *it;
}

inline const std::string& string_at(const Json& parent, const char* name) {
  const auto it = parent.find(name);
  if (it == parent.end() || !it->is_string()) throw MissingField{std::string(name) + " missing"};
  return it->get_ref<const std::string&>();
}

// A member's text, or "" when it is missing or not text.
inline std::string text_of(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace lirra::backend
