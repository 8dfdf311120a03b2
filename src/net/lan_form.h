#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lenient multipart/form-data reader of the LAN synthesis host. Its client builds the body
// with net::build_multipart.
namespace lirra::net::lan_form {

// Files are views into the parsed body, which must outlive the form: a reference clip of
// megabytes is not copied on its way to the engine.
struct MultipartForm {
  std::map<std::string, std::string> fields;      // UTF-8 text (invalid bytes replaced)
  std::map<std::string, std::string_view> files;  // raw bytes
};

// Everything after the first "boundary=" of a Content-Type value, trimmed of white space and then
// of surrounding double quotes; nullopt when there is none (or it is empty).
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Splits `body` into its named parts. A delimiter counts only at the start of the body or of a
// line and followed by CR LF (or "--", which ends the form): text before the first one, or
// another boundary that merely begins like the declared one, is never read as a part. Each
// piece between delimiters loses exactly one leading and one trailing CR LF, so binary data that
// begins or ends with those bytes stays intact.
// Pieces without a head, or without a quoted name, are skipped; a later part of a name replaces
// an earlier one. Never throws on malformed input: what cannot be read is left out.
MultipartForm parse_multipart(std::string_view content_type, std::string_view body);

}  // namespace lirra::net::lan_form
