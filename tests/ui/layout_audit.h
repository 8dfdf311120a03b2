#pragma once

// The layout audit: walks every visible widget of a shown top-level window and reports what a
// user would see as broken, each finding naming the widget by its object path.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace lirra::testing {

// "main_window/tabs/.../settings_tab/engine_section/QComboBox#device_menu": each step is the
// object name, or the class name with its place among same-class siblings ("QLabel[2]").
std::string object_path(const QWidget* widget);

// "WIDTHxHEIGHT", as findings write sizes.
std::string size_text(const QSize& size);

// What the window shows now, as the window system holds it: the backing store on the offscreen
// platform, the X window's pixels under Xvfb. The window must be shown and painted.
QImage shown_image(QWidget* window);

// The theme fill a scroll area's empty room must show: that of the nearest card, tab page or
// window around it.
QColor expected_fill(const QWidget* scroll_area);

// Every finding, one line each ("<path>: <what>"). Empty when the window looks right:
// - nothing lies outside its parent (a scroll area's content may be longer than its viewport
//   in a direction it scrolls), nor outside the window;
// - no two visible siblings overlap;
// - a button's or one-line label's text fits the size it has, unless the label elides and
//   shows its whole text as a tooltip; no control is squeezed below its minimum size;
// - a word-wrapped label is at least as tall as it needs for its width;
// - the empty part of every list or scroll viewport shows the theme fill it sits on;
// - the window is wide enough for its title.
std::vector<std::string> audit_layout(QWidget* window);

// The findings joined into one message for a failed expectation.
std::string describe(const std::vector<std::string>& findings);

}  // namespace lirra::testing
