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

// Variables that carry a secret (a pairing code). env_set keeps them inside this process
// instead of the inherited environment block, and env_for_children leaves out any that came from
// outside, so no child process (a player, a browser Qt opens) ever sees them.
inline constexpr const char* PRIVATE_ENV[] = {"LIRRA_REMOTE_KEY", "LIRRA_HOST_CODE"};

// The environment a child process starts with: the snapshot without PRIVATE_ENV.
std::vector<std::string> env_for_children();

// Moves PRIVATE_ENV variables inherited from outside out of the environment block, so that
// children started by anything but our own spawn (Qt's, the desktop's) cannot inherit them either.
// Called first thing in main.
void env_hide_private();

}  // namespace lirra
