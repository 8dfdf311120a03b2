#pragma once

#include <filesystem>
#include <optional>
#include <vector>

class QIcon;
class QWidget;

// Window branding: the application icon on every window and the desktop identity. Cosmetic:
// nothing here throws or stops a window from opening.
namespace lirra::branding {

inline constexpr const char* APP_USER_MODEL_ID = "Tolvar.Lirra.Desktop";
inline constexpr const char* DESKTOP_FILE_NAME = "lirra";
inline constexpr const char* ICON_FOLDER = "branding";
inline constexpr const char* ICON_FILE = "lirra.ico";
inline constexpr const char* ICON_PNG_FILE = "lirra.png";
// Delay of the second icon setting, after the platform may have put its default icon back.
inline constexpr int ICON_REAPPLY_MS = 300;

// The icon file: "branding/lirra.ico" in the first shipped-data folder that holds it.
std::optional<std::filesystem::path> icon_path();
// Same search over the given folders.
std::optional<std::filesystem::path> icon_path_in(const std::vector<std::filesystem::path>& dirs);

// The application icon (the .ico with the PNG beside it when present); null without a file.
QIcon load_icon(const std::filesystem::path& ico);

// Sets the window's icon now and again ICON_REAPPLY_MS later; does nothing without an icon.
void apply_window_icon(QWidget* window);
void apply_window_icon(QWidget* window, const std::optional<std::filesystem::path>& ico);

// Windows: pins the taskbar identity to APP_USER_MODEL_ID. Elsewhere it does nothing. Must run
// before the first window exists; failures are ignored.
void set_app_user_model_id() noexcept;

}  // namespace lirra::branding
