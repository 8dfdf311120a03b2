// libFuzzer target: the multipart/form-data reader of the LAN synthesis host. The first line of
// the input is the Content-Type, the rest the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/lan_form.h"
#include "net/multipart.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view content_type = input.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  const lirra::net::lan_form::MultipartForm form =
      lirra::net::lan_form::parse_multipart(content_type, body);
  for (const auto& [name, bytes] : form.files) {
    // A file's bytes are a piece of the body, never more.
    check(bytes.size() <= body.size());
  }
  // What the client builds reads back unchanged.
  if (const auto boundary = lirra::net::lan_form::multipart_boundary(content_type)) {
    if (boundary->find('\r') == std::string::npos && boundary->find('\n') == std::string::npos) {
      const std::string built =
          lirra::net::build_multipart(*boundary, {{.name = "reference",
                                                   .filename = "ref.wav",
                                                   .content_type = "audio/wav",
                                                   .data = std::string(body)}});
      const auto back = lirra::net::lan_form::parse_multipart(content_type, built);
      if (std::string(body).find("--" + *boundary) == std::string::npos) {
        check(back.files.count("reference") == 1 && back.files.at("reference") == body);
      }
    }
  }
  return 0;
}
