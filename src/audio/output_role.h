#pragma once

namespace lirra {

// Which of the two chosen devices a clip plays on: spoken lines, or sounds, media alerts and
// Bits alerts.
enum class OutputRole { Speech, Alerts };

}  // namespace lirra
