#include "base/json.h"

#include "base/files.h"

namespace lirra {

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string dump_json(const Json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  const auto text = read_file(path);
  if (!text) return std::nullopt;
  return parse_json(*text);
}

void write_json_file(const std::filesystem::path& path, const Json& value,
                     std::optional<std::filesystem::perms> mode) {
  write_file_atomic(path, dump_json(value), mode);
}

}  // namespace lirra
