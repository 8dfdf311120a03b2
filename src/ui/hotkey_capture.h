#pragma once

#include <QDialog>

#include <optional>
#include <set>
#include <string>

class QLabel;

namespace lirra {

// The "Set hotkey" dialog: records one key chord from the modifier keys' own down and up events
// and the key pressed with them. Every key event stays in the dialog.
class HotkeyCapture : public QDialog {
  Q_OBJECT

 public:
  explicit HotkeyCapture(QWidget* parent = nullptr);
  ~HotkeyCapture() override;

  // Runs the dialog modally; the canonical combo, or nullopt when it was cancelled.
  static std::optional<std::string> capture(QWidget* parent);

  QLabel* prompt() const { return prompt_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QLabel* prompt_;
  std::set<std::string> held_;
  std::optional<std::string> result_;
};

// The X11 keysym name of a Qt key event ("Control_L", "F9", "a", "KP_7", "Prior"), which the
// hotkey tables are written in; "" for a key they do not name.
std::string key_event_name(int qt_key, Qt::KeyboardModifiers modifiers);

// "F13".."F24" for the X11 keycode of those keys (evdev keycodes, which every Linux X server
// uses: 191..202), "" otherwise. X's keymap gives them other keysyms (XF86Tools, XF86Launch5,
// ...), so a macro pad's F13 reaches Qt as no function key at all.
std::string x11_fkey_name(quint32 native_scan_code);

}  // namespace lirra
