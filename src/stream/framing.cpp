#include "stream/framing.h"

#include "base/text.h"

namespace lirra::stream {

std::vector<std::string> frame_split(std::string_view text, std::string_view message) {
  std::string line = collapse_whitespace(text);
  const std::string msg = collapse_whitespace(message);
  const auto whole = [&]() -> std::vector<std::string> {
    if (line.empty()) return {};
    return {std::move(line)};
  };
  const size_t at = msg.empty() ? std::string::npos : line.find(msg);
  if (at == std::string::npos) return whole();
  const std::string before = trim(std::string_view(line).substr(0, at));
  const std::string after = trim(std::string_view(line).substr(at + msg.size()));
  if (is_ascii(msg) || before.empty() || !is_ascii(before)) return whole();
  std::vector<std::string> parts{before, msg};
  if (!after.empty()) parts.push_back(after);
  return parts;
}

}  // namespace lirra::stream
