#include "base/env.h"

#include <cstdlib>
#include <mutex>

#include "base/text.h"

extern char** environ;

namespace lirra {

namespace {

std::mutex& env_mutex() {
  static std::mutex m;  // the documented process-wide environment lock
  return m;
}

}  // namespace

std::optional<std::string> env_get(const std::string& name) {
  const std::lock_guard lock(env_mutex());
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string env_get_or(const std::string& name, const std::string& fallback) {
  return env_get(name).value_or(fallback);
}

bool env_is_set_nonempty(const std::string& name) {
  const auto v = env_get(name);
  return v && !trim(*v).empty();
}

void env_set(const std::string& name, const std::string& value) {
  const std::lock_guard lock(env_mutex());
  ::setenv(name.c_str(), value.c_str(), 1);
}

void env_unset(const std::string& name) {
  const std::lock_guard lock(env_mutex());
  ::unsetenv(name.c_str());
}

bool env_set_default(const std::string& name, const std::string& value) {
  const std::lock_guard lock(env_mutex());
  if (std::getenv(name.c_str()) != nullptr) return false;
  ::setenv(name.c_str(), value.c_str(), 1);
  return true;
}

std::vector<std::string> env_snapshot() {
  const std::lock_guard lock(env_mutex());
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace lirra
