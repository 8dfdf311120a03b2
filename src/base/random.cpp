#include "base/random.h"

#include <openssl/rand.h>

#include <random>
#include <vector>

#include "base/sha256.h"

namespace lirra {

namespace {

std::vector<unsigned char> random_bytes(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
    std::random_device rd;  // OpenSSL's pool failed: fall back to the OS source.
    for (auto& b : buf) b = static_cast<unsigned char>(rd());
  }
  return buf;
}

}  // namespace

std::string random_hex(size_t bytes) {
  const auto buf = random_bytes(bytes);
  return to_hex(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

std::string random_base64url(size_t bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const auto buf = random_bytes(bytes);
  std::string text;
  unsigned bits = 0;
  int count = 0;
  for (const unsigned char b : buf) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += ALPHABET[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) text += ALPHABET[(bits << (6 - count)) & 0x3F];
  return text;
}

}  // namespace lirra
