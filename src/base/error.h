#pragma once

#include <stdexcept>
#include <string>

namespace lirra {

// A failure the user must see: what() is the message meant for the status line.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lirra
