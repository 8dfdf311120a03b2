#include <shobjidl.h>
#include <windows.h>

#include "ui/branding.h"

namespace lirra::branding {

void set_app_user_model_id() noexcept {
  // A failure leaves the system's default grouping; nothing to report.
  const wchar_t* id = L"Tolvar.Lirra.Desktop";
  (void)SetCurrentProcessExplicitAppUserModelID(id);
}

}  // namespace lirra::branding
