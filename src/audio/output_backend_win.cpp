#include "audio/output_backend_qt.h"

namespace lirra::sound {

std::unique_ptr<OutputBackend> make_system_backend() {
  return make_qt_backend();
}

}  // namespace lirra::sound
