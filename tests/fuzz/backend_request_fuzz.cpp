// libFuzzer target: the stream backend's request handling. The input is
// "METHOD TARGET\nAuthorization value\nBODY"; the store is a fresh SQLite file per process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "backend_service.h"
#include "backend_store.h"
#include "base/files.h"

namespace {

struct Backend {
  lirra::TempDir dir;
  lirra::backend::BackendStore store{dir.path() / "fuzz.sqlite3"};
  std::unique_ptr<lirra::backend::BackendService> service;
  std::string token;
  Backend() {
    lirra::backend::ServiceOptions options;
    options.dev = true;
    options.admin_token = "admin";
    service = std::make_unique<lirra::backend::BackendService>(store, options);
    token = store.create_session({"twitch", "ann"});
  }
};

std::string_view next_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Backend backend;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view request_line = next_line(rest);
  const std::string_view auth = next_line(rest);

  lirra::net::ServerRequest request;
  const auto space = request_line.find(' ');
  request.method = std::string(request_line.substr(0, space));
  request.target =
      space == std::string_view::npos ? "/" : std::string(request_line.substr(space + 1));
  // "T" stands for the valid app token, "A" for the admin token.
  if (auth == "T") {
    request.headers.set("Authorization", "Bearer " + backend.token);
  } else if (auth == "A") {
    request.headers.set("Authorization", "Bearer admin");
  } else if (!auth.empty()) {
    request.headers.set("Authorization", std::string(auth));
  }
  request.body = std::string(rest);
  const auto response = backend.service->handle(request);
  if (response.status >= 400 && !response.websocket) {
    const auto body = lirra::parse_json(response.body);
    if (response.headers.get_or("Content-Type", "") == "application/json") {
      if (!body || !body->contains("detail")) __builtin_trap();
    }
  }
  if (response.status < 100 || response.status > 599) __builtin_trap();
  return 0;
}
