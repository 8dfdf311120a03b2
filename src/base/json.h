#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lirra {

// Member order is kept everywhere: stored files keep the order keys were first written in.
using Json = nlohmann::ordered_json;

// Parses JSON text; nullopt on any syntax error.
std::optional<Json> parse_json(std::string_view text);

// Two-space indent, every non-ASCII character as a \u escape, invalid UTF-8 replaced.
std::string dump_json(const Json& value);

// Reads and parses a JSON file; nullopt when missing, unreadable or malformed.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// Writes dump_json(value) atomically (temp file in the same folder, then rename). Throws
// std::system_error on failure.
void write_json_file(const std::filesystem::path& path, const Json& value,
                     std::optional<std::filesystem::perms> mode = std::nullopt);

}  // namespace lirra
