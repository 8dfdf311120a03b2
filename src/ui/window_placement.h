#pragma once

#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

// Where top-level windows go: manager windows sit over the window that opened them, and no
// window is placed off the screen it is on.
namespace lirra::placement {

// Room kept for a window manager's title bar above a window's client area, and for its frame
// on the other sides.
inline constexpr int TITLE_BAR = 32;
inline constexpr int FRAME = 8;

// A window's client area `wanted` shrunk to fit `area` with its frame (never below `minimum`)
// and moved to lie inside it.
QRect fit_inside(const QRect& wanted, const QRect& area, const QSize& minimum);

// The free area of the screen that holds `point` (or of the primary screen).
QRect screen_area_at(const QPoint& point);

// Makes `window` a transient of `owner`'s window, shrinks it to its screen when needed and
// centres it over `owner`, entirely on that screen (a dialog does the centring itself as it
// shows). Call before the window is shown.
void place_over(QWidget* window, QWidget* owner);

// Keeps a top-level window at least as large as its content needs and never below `floor`:
// its layout's minimum size, with the height its wrapping text needs at the window's width. A
// larger desktop font or a longer text then grows the window instead of cutting its text.
void keep_content_size(QWidget* window, QSize floor);

// A scrolling list at least as wide as its rows need, so that the window around it grows
// instead of cutting them. Call after every rebuild of the rows.
void fit_list_width(QScrollArea* list);

}  // namespace lirra::placement
