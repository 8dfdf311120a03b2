#include <ostream>

#include "app/cli.h"

namespace lirra::cli {

int run_library(const std::string& group, const Args&, std::ostream&, std::ostream& err) {
  err << group << " is not built yet\n";
  return 1;
}

}  // namespace lirra::cli
