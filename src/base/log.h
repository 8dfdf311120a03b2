#pragma once

#include <filesystem>
#include <string>

namespace lirra {

// Appends "{local time, ISO 8601 to the second} {component}: {message}\n" to `file`.
// Best effort: never throws.
void append_log_line(const std::filesystem::path& file, const std::string& component,
                     const std::string& message) noexcept;

// Local time as "YYYY-MM-DDTHH:MM:SS".
std::string local_iso_time();

}  // namespace lirra
