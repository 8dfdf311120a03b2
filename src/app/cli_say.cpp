#include <ostream>

#include "app/cli.h"

namespace lirra::cli {

int run_say(const Args&, std::ostream&, std::ostream& err) {
  err << "say is not built yet\n";
  return 1;
}

}  // namespace lirra::cli
