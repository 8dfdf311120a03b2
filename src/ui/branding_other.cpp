#include "ui/branding.h"

namespace lirra::branding {

// Only Windows groups taskbar buttons by an explicit identity; Linux uses the desktop file name.
void set_app_user_model_id() noexcept {}

}  // namespace lirra::branding
