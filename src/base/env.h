#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lirra {

// The process environment is the engine factory's steering channel and is read from many
// threads; every access goes through these calls, which share one process-wide mutex.

std::optional<std::string> env_get(const std::string& name);

// The value, or `fallback` when unset.
std::string env_get_or(const std::string& name, const std::string& fallback);

// True when set and not empty after trimming.
bool env_is_set_nonempty(const std::string& name);

void env_set(const std::string& name, const std::string& value);
void env_unset(const std::string& name);

// Sets the variable only when it is not defined at all; returns true when it set it.
bool env_set_default(const std::string& name, const std::string& value);

// A snapshot of the whole environment as "NAME=value" entries.
std::vector<std::string> env_snapshot();

}  // namespace lirra
