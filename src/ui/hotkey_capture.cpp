#include "ui/hotkey_capture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <map>

#include "hotkeys/combo.h"
#include "ui/branding.h"
#include "ui/widgets.h"

namespace lirra {

namespace {
constexpr int TAKE_FOCUS_AFTER_MS = 120;
// Beside the title text, a title bar holds the icon and the close button.
constexpr int TITLE_ROOM = 120;
const QString START_TEXT = QStringLiteral("Press a key combination...\n(Esc to cancel)");
}  // namespace

std::string key_event_name(int qt_key, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F35) {
    return "F" + std::to_string(qt_key - Qt::Key_F1 + 1);
  }
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) {
    const std::string digit(1, static_cast<char>('0' + (qt_key - Qt::Key_0)));
    return keypad ? "KP_" + digit : digit;
  }
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) {
    return std::string(1, static_cast<char>('a' + (qt_key - Qt::Key_A)));
  }
  static const std::map<int, std::pair<const char*, const char*>> named{
      // key: (name, name on the keypad)
      {Qt::Key_Control, {"Control_L", "Control_L"}},
      {Qt::Key_Alt, {"Alt_L", "Alt_L"}},
      {Qt::Key_AltGr, {"Alt_R", "Alt_R"}},
      {Qt::Key_Shift, {"Shift_L", "Shift_L"}},
      {Qt::Key_Meta, {"Super_L", "Super_L"}},
      {Qt::Key_Super_L, {"Super_L", "Super_L"}},
      {Qt::Key_Super_R, {"Super_R", "Super_R"}},
      {Qt::Key_Escape, {"Escape", "Escape"}},
      {Qt::Key_Delete, {"Delete", "KP_Delete"}},
      {Qt::Key_Insert, {"Insert", "KP_Insert"}},
      {Qt::Key_Home, {"Home", "KP_Home"}},
      {Qt::Key_End, {"End", "KP_End"}},
      {Qt::Key_PageUp, {"Prior", "KP_Prior"}},
      {Qt::Key_PageDown, {"Next", "KP_Next"}},
      {Qt::Key_Left, {"Left", "KP_Left"}},
      {Qt::Key_Up, {"Up", "KP_Up"}},
      {Qt::Key_Right, {"Right", "KP_Right"}},
      {Qt::Key_Down, {"Down", "KP_Down"}},
      {Qt::Key_Space, {"space", "KP_Space"}},
      {Qt::Key_Return, {"Return", "KP_Enter"}},
      {Qt::Key_Enter, {"KP_Enter", "KP_Enter"}},
      {Qt::Key_Backspace, {"BackSpace", "BackSpace"}},
      {Qt::Key_Tab, {"Tab", "Tab"}},
      {Qt::Key_Pause, {"Pause", "Pause"}},
      {Qt::Key_Print, {"Print", "Print"}},
      {Qt::Key_ScrollLock, {"Scroll_Lock", "Scroll_Lock"}},
      {Qt::Key_NumLock, {"Num_Lock", "Num_Lock"}},
      {Qt::Key_CapsLock, {"Caps_Lock", "Caps_Lock"}},
      {Qt::Key_Asterisk, {"asterisk", "KP_Multiply"}},
      {Qt::Key_Plus, {"plus", "KP_Add"}},
      {Qt::Key_Minus, {"minus", "KP_Subtract"}},
      {Qt::Key_Period, {"period", "KP_Decimal"}},
      {Qt::Key_Slash, {"slash", "KP_Divide"}},
  };
  const auto it = named.find(qt_key);
  if (it == named.end()) return "";
  return keypad ? it->second.second : it->second.first;
}

std::string x11_fkey_name(quint32 native_scan_code) {
  constexpr quint32 FK13 = 191, FK24 = 202;
  if (native_scan_code < FK13 || native_scan_code > FK24) return "";
  return "F" + std::to_string(13 + native_scan_code - FK13);
}

HotkeyCapture::HotkeyCapture(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("hotkey_capture"));
  setWindowTitle(QStringLiteral("Set hotkey"));
  branding::apply_window_icon(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 22, 28, 22);
  prompt_ = new QLabel(START_TEXT, this);
  prompt_->setObjectName(QStringLiteral("hotkey_prompt"));
  prompt_->setAlignment(Qt::AlignCenter);
  // Wide enough for the window's title to show whole in the title bar.
  prompt_->setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + TITLE_ROOM);
  layout->addWidget(prompt_);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
  setModal(true);
  // Once shown, take the keyboard from everything else in the application.
  const QPointer<HotkeyCapture> self(this);
  QTimer::singleShot(TAKE_FOCUS_AFTER_MS, this, [self] {
    if (!self) return;
    self->raise();
    self->activateWindow();
    self->setFocus(Qt::OtherFocusReason);
    self->grabKeyboard();
  });
}

HotkeyCapture::~HotkeyCapture() {
  releaseKeyboard();
}

std::optional<std::string> HotkeyCapture::capture(QWidget* parent) {
  HotkeyCapture dialog(parent);
  dialog.exec();
  return dialog.result_;
}

void HotkeyCapture::keyPressEvent(QKeyEvent* event) {
  event->accept();
  std::string name = key_event_name(event->key(), event->modifiers());
  if (name.empty() && QGuiApplication::platformName() == QStringLiteral("xcb")) {
    name = x11_fkey_name(event->nativeScanCode());
  }
  if (name == "Escape") {
    reject();
    return;
  }
  if (const auto token = hotkeys::modifier_token(name)) {
    held_.insert(*token);
    prompt_->setText(widgets::q(hotkeys::held_label(held_)));
    return;
  }
  if (held_.empty()) {
    prompt_->setText(QStringLiteral("Hold Ctrl / Alt / Shift, then a key"));
    return;
  }
  if (const auto combo = hotkeys::build_combo(held_, name)) {
    result_ = combo;
    accept();
    return;
  }
  prompt_->setText(QStringLiteral("Use a letter, number, F1-F24, or a named key"));
}

void HotkeyCapture::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
  if (const auto token =
          hotkeys::modifier_token(key_event_name(event->key(), event->modifiers()))) {
    held_.erase(*token);
  }
}

}  // namespace lirra
