#include "base/env.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>

#include "base/text.h"

extern char** environ;

namespace lirra {

namespace {

std::mutex& env_mutex() {
  static std::mutex m;  // the documented process-wide environment lock
  return m;
}

bool is_private(std::string_view name) {
  return std::find(std::begin(PRIVATE_ENV), std::end(PRIVATE_ENV), name) != std::end(PRIVATE_ENV);
}

// What this process set for a private variable: part of the environment as the process sees it,
// never written into the block that children (ours, or those Qt starts) inherit. Under the
// environment lock.
std::map<std::string, std::string, std::less<>>& private_values() {
  static std::map<std::string, std::string, std::less<>> values;
  return values;
}

}  // namespace

std::optional<std::string> env_get(const std::string& name) {
  const std::lock_guard lock(env_mutex());
  if (is_private(name)) {
    const auto& values = private_values();
    if (const auto it = values.find(name); it != values.end()) return it->second;
  }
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
  if (is_private(name)) {
    private_values()[name] = value;
    ::unsetenv(name.c_str());
    return;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

void env_unset(const std::string& name) {
  const std::lock_guard lock(env_mutex());
  private_values().erase(name);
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

std::vector<std::string> env_for_children() {
  std::vector<std::string> env = env_snapshot();
  std::erase_if(env, [](const std::string& entry) {
    return is_private(std::string_view(entry).substr(0, entry.find('=')));
  });
  return env;
}

void env_hide_private() {
  const std::lock_guard lock(env_mutex());
  for (const char* name : PRIVATE_ENV) {
    const char* v = std::getenv(name);
    if (v == nullptr) continue;
    private_values().try_emplace(name, v);
    ::unsetenv(name);
  }
}

}  // namespace lirra
