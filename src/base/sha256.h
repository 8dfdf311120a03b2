#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace lirra {

std::string to_hex(std::string_view bytes);

// Lower-case hex SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

// Lower-case hex SHA-256 of a file's content, streamed; nullopt when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::string hex_digest();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
};

// Constant-time comparison of two secrets.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace lirra
