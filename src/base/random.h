#pragma once

#include <string>

namespace lirra {

// Hex text of `bytes` cryptographically secure random bytes.
std::string random_hex(size_t bytes);

}  // namespace lirra
