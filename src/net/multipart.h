#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// multipart/form-data bodies: built by clients that upload a clip, parsed by our servers.
namespace lirra::net {

struct FormPart {
  std::string name;
  std::optional<std::string> filename{};  // present for file fields
  std::string content_type{};             // "" for plain text fields
  std::string data;
};

// A part to send. It borrows its bytes, so a clip of megabytes is copied once, into the body.
struct FormPartView {
  std::string_view name;
  std::optional<std::string_view> filename{};  // present for file fields
  std::string_view content_type{};             // "" for plain text fields
  std::string_view data;
};

// The body for `boundary`: each part as "--boundary", its headers, an empty line and its bytes,
// then "--boundary--". Lines end in CR LF.
std::string build_multipart(std::string_view boundary, const std::vector<FormPartView>& parts);

// "multipart/form-data; boundary=" + boundary.
std::string multipart_content_type(std::string_view boundary);

// The boundary of a "multipart/form-data; boundary=..." header value (quoted or not); nullopt
// for another type or a missing or unusable boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts of a body. Throws lirra::Error with a short reason on a malformed body.
std::vector<FormPart> parse_multipart(std::string_view body, std::string_view boundary);

// The first part named `name`, or nullptr.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name);

}  // namespace lirra::net
