#pragma once

class QApplication;
class QWidget;

// Input rules every window of the application follows, installed once on the application:
// - A drop-down, slider or spin box takes the mouse wheel only while it has the keyboard focus
//   (clicked or tabbed into). Otherwise the wheel scrolls the page the control sits on, so
//   scrolling a settings page never changes a setting on its way.
// - A single-line entry without the focus shows the start of its text, not its end.
namespace lirra::input_policy {

void install(QApplication& app);

// Whether a wheel event over `widget` may change its value now.
bool takes_wheel(const QWidget* widget);

}  // namespace lirra::input_policy
