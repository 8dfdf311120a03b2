#include "base/random.h"

#include <openssl/rand.h>

#include <random>
#include <vector>

#include "base/sha256.h"

namespace lirra {

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
    std::random_device rd;  // OpenSSL's pool failed: fall back to the OS source.
    for (auto& b : buf) b = static_cast<unsigned char>(rd());
  }
  return to_hex(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

}  // namespace lirra
