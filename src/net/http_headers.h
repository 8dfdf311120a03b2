#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirra::net {

// HTTP header fields in arrival order. Names compare without regard to ASCII case; a name may
// occur more than once (Set-Cookie, Link).
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  // First value of `name`, or nullopt.
  std::optional<std::string> get(std::string_view name) const;
  // First value of `name`, or `fallback`.
  std::string get_or(std::string_view name, std::string_view fallback) const;
  // Every value of `name`, in order.
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const;

  // Appends a field (keeps existing ones of the same name).
  void add(std::string name, std::string value);
  // Replaces every field of `name` with one field.
  void set(std::string name, std::string value);
  // Removes every field of `name`; returns how many were removed.
  size_t remove(std::string_view name);

  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

// ASCII case-insensitive equality, the rule for header names.
bool iequals(std::string_view a, std::string_view b);

}  // namespace lirra::net
