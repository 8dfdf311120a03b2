#include "net/lan_form.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "base/text.h"

namespace lirra::net::lan_form {

namespace {

constexpr std::string_view CRLF = "\r\n";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view strip(std::string_view text, const std::function<bool(char)>& drop) {
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The quoted value of the first parameter called exactly `name` ("filename=" is not "name=").
std::optional<std::string> quoted_param(std::string_view head, std::string_view name) {
  const std::string key = std::string(name) + "=";
  for (size_t at = head.find(key); at != std::string_view::npos; at = head.find(key, at + 1)) {
    if (at > 0 && is_name_char(head[at - 1])) continue;
    const size_t open = at + key.size();
    if (open >= head.size() || head[open] != '"') return std::nullopt;
    const size_t close = head.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(head.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

void add_part(std::string_view piece, MultipartForm& form) {
  if (piece.substr(0, 2) == CRLF) piece.remove_prefix(2);
  if (piece.size() >= 2 && piece.substr(piece.size() - 2) == CRLF) piece.remove_suffix(2);
  if (piece.empty() || piece == "--") return;
  const size_t split = piece.find("\r\n\r\n");
  if (split == std::string_view::npos) return;
  const std::string head = sanitize_utf8(piece.substr(0, split));
  const std::string_view data = piece.substr(split + 4);
  const auto name = quoted_param(head, "name");
  if (!name) return;
  if (head.find("filename=") != std::string::npos) {
    form.files[*name] = data;
  } else {
    form.fields[*name] = sanitize_utf8(data);
  }
}

// Where the line of a delimiter found at `at` ends, when it is one: it starts the body or a
// line, and is followed by "--" (the closing one) or by optional blanks and CR LF.
std::optional<size_t> delimiter_line_end(std::string_view body, size_t at, size_t length) {
  if (at != 0 && (at < 2 || body.substr(at - 2, 2) != CRLF)) return std::nullopt;
  size_t next = at + length;
  if (body.substr(next, 2) == "--") return next + 2;
  while (next < body.size() && (body[next] == ' ' || body[next] == '\t')) ++next;
  if (body.substr(next, 2) != CRLF) return std::nullopt;
  return next;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const size_t at = content_type.find("boundary=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = strip(content_type.substr(at + 9), is_space);
  value = strip(value, [](char c) { return c == '"'; });
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

MultipartForm parse_multipart(std::string_view content_type, std::string_view body) {
  MultipartForm form;
  const auto boundary = multipart_boundary(content_type);
  if (!boundary) return form;
  const std::string delimiter = "--" + *boundary;
  const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
  // The text before the first delimiter is a preamble, never a part.
  std::optional<size_t> part_start;
  for (size_t from = 0;;) {
    const auto hit =
        std::search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end(), searcher);
    if (hit == body.end()) break;
    const size_t at = static_cast<size_t>(hit - body.begin());
    from = at + 1;
    const auto line_end = delimiter_line_end(body, at, delimiter.size());
    if (!line_end) continue;  // the boundary's text inside a part, not a delimiter
    if (part_start) add_part(body.substr(*part_start, at - *part_start), form);
    if (body.substr(at + delimiter.size(), 2) == "--") return form;  // the closing delimiter
    part_start = *line_end;  // at the CR LF that add_part takes off
    from = *line_end;
  }
  // A body cut short keeps the part it had opened.
  if (part_start) add_part(body.substr(*part_start), form);
  return form;
}

}  // namespace lirra::net::lan_form
