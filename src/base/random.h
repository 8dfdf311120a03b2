#pragma once

#include <string>

namespace lirra {

// Hex text of `bytes` cryptographically secure random bytes.
std::string random_hex(size_t bytes);

// Unpadded base64url text of `bytes` cryptographically secure random bytes (9 -> 12 characters).
std::string random_base64url(size_t bytes);

}  // namespace lirra
