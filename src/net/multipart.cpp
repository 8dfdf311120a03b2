#include "net/multipart.h"

#include "base/error.h"
#include "base/text.h"
#include "net/http_headers.h"

namespace lirra::net {

namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::size_t MAX_BOUNDARY = 70;  // RFC 2046

// The value of `key` in a header value's "; key=value" parameters (quotes removed).
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::size_t start = pos + 1;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
    const std::size_t eq = value.find('=', start);
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string name = to_lower_ascii(trim(value.substr(start, eq - start)));
    std::string param;
    std::size_t next;
    if (eq + 1 < value.size() && value[eq + 1] == '"') {
      const std::size_t close = value.find('"', eq + 2);
      if (close == std::string_view::npos) return std::nullopt;
      param = std::string(value.substr(eq + 2, close - eq - 2));
      next = value.find(';', close);
    } else {
      next = value.find(';', eq);
      param = trim(value.substr(eq + 1, next == std::string_view::npos ? next : next - eq - 1));
    }
    if (name == key) return param;
    pos = next;
  }
  return std::nullopt;
}

FormPart parse_part(std::string_view raw) {
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) throw Error("multipart part without a header block");
  FormPart part;
  part.data = std::string(raw.substr(head_end + 4));
  std::string_view head = raw.substr(0, head_end);
  bool has_disposition = false;
  while (!head.empty()) {
    const std::size_t eol = head.find(CRLF);
    const std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) throw Error("malformed multipart header line");
    const std::string_view name = line.substr(0, colon);
    const std::string value = trim(line.substr(colon + 1));
    if (iequals(name, "Content-Disposition")) {
      const auto field = header_param(value, "name");
      if (!field) throw Error("multipart part without a field name");
      part.name = *field;
      part.filename = header_param(value, "filename");
      has_disposition = true;
    } else if (iequals(name, "Content-Type")) {
      part.content_type = value;
    }
  }
  if (!has_disposition) throw Error("multipart part without Content-Disposition");
  return part;
}

}  // namespace

std::string build_multipart(std::string_view boundary, const std::vector<FormPartView>& parts) {
  // One allocation: a reference clip can be megabytes.
  size_t size = boundary.size() + 8;
  for (const FormPartView& part : parts) {
    size += boundary.size() + part.name.size() + part.filename.value_or("").size() +
            part.content_type.size() + part.data.size() + 96;
  }
  std::string body;
  body.reserve(size);
  for (const FormPartView& part : parts) {
    body.append("--").append(boundary).append(CRLF);
    body.append("Content-Disposition: form-data; name=\"").append(part.name).append("\"");
    if (part.filename) body.append("; filename=\"").append(*part.filename).append("\"");
    body.append(CRLF);
    if (!part.content_type.empty()) {
      body.append("Content-Type: ").append(part.content_type).append(CRLF);
    }
    body.append(CRLF).append(part.data).append(CRLF);
  }
  body.append("--").append(boundary).append("--").append(CRLF);
  return body;
}

std::string multipart_content_type(std::string_view boundary) {
  return "multipart/form-data; boundary=" + std::string(boundary);
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const std::size_t semi = content_type.find(';');
  if (to_lower_ascii(trim(content_type.substr(0, semi))) != "multipart/form-data") {
    return std::nullopt;
  }
  auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > MAX_BOUNDARY) return std::nullopt;
  return boundary;
}

std::vector<FormPart> parse_multipart(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos || (pos != 0 && (pos < 2 || body.substr(pos - 2, 2) != CRLF))) {
    throw Error("multipart body without its boundary");
  }
  std::vector<FormPart> parts;
  for (;;) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(pos, 2) != CRLF) throw Error("malformed multipart boundary line");
    pos += 2;
    const std::size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string_view::npos) throw Error("multipart body ends without its boundary");
    parts.push_back(parse_part(body.substr(pos, next - pos)));
    pos = next + 2;
  }
}

const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name) {
  for (const FormPart& part : parts) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

}  // namespace lirra::net
