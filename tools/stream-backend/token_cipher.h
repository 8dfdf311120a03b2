#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// Sign-in tokens at rest: AES-256-GCM with a key kept in a file of its own, readable by its owner
// only. A sealed value is bound to a label (the row and field it belongs to), so a value moved to
// another row does not open.
namespace lirra::backend {

class KeyFileError : public Error {
 public:
  using Error::Error;
};

class TokenCipher {
 public:
  static constexpr std::size_t KEY_BYTES = 32;

  explicit TokenCipher(const std::array<unsigned char, KEY_BYTES>& key) : key_(key) {}

  // Reads the key file, or creates it (0600, a fresh random key) when it does not exist. Throws
  // KeyFileError when it cannot be read or made, is readable by group or others, or is not a key.
  static TokenCipher load_or_create(const std::filesystem::path& file);

  // Version byte, 12-byte nonce, cipher text, 16-byte tag.
  std::string seal(std::string_view plain, std::string_view label) const;
  // nullopt for a value that was changed, sealed with another key or under another label.
  std::optional<std::string> open(std::string_view sealed, std::string_view label) const;

 private:
  std::array<unsigned char, KEY_BYTES> key_;
};

}  // namespace lirra::backend
