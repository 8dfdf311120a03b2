#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

// The look of every window: one palette, one style sheet, one default font. Dark only.
//
// Widgets pick their variant through a dynamic property that the style sheet keys on:
//   QFrame  "card"  = "true" (a section frame) / "nested" (a frame inside a section frame)
//   QPushButton "tone" = "neutral" | "gray" | "delete" | "image" | "muted" | "banner"
//   QLabel  "tone"  = "gray70" | "gray60" | "muted" | "title" | "wordmark" | "tagline" | "rule"
//   QPushButton "segment" = "true" for the buttons of a SegmentedButton
//   QWidget "fill" = "window" | "surface" | "raised": paints that theme fill (widgets::fill)
// Use set_tone() to change a tone after the widget is shown (it re-polishes).
namespace lirra::theme {

// ---- Palette (dark values; the light ones are kept for reference only) ----
inline constexpr const char* INK = "#0D0D14";
inline constexpr const char* SURFACE = "#16161F";
inline constexpr const char* SURFACE_HI = "#20202E";
inline constexpr const char* INPUT_BG = "#0E0E17";
inline constexpr const char* BORDER = "#2A2A3B";
inline constexpr const char* TEXT = "#F4F4FA";
inline constexpr const char* MUTED = "#9A9AB0";
inline constexpr const char* IRIS = "#8B5CF6";
inline constexpr const char* IRIS_HI = "#7C3AED";
inline constexpr const char* AQUA = "#22D3EE";
inline constexpr const char* DANGER_DIM = "#8B2E2E";
inline constexpr const char* NEUTRAL = "#22222F";
inline constexpr const char* NEUTRAL_HOVER = "#2C2C3D";
inline constexpr const char* ON_ACCENT = "#F6F3FF";
inline constexpr const char* ACCENT_LINE = IRIS;

inline constexpr const char* L_INK = "#F4F4FA";
inline constexpr const char* L_SURFACE = "#FFFFFF";
inline constexpr const char* L_SURFACE_HI = "#ECECF2";
inline constexpr const char* L_BORDER = "#DEDEE6";
inline constexpr const char* L_TEXT = "#16161F";

// Colours set on single widgets.
inline constexpr const char* GRAY70 = "#B3B3B3";  // secondary text
inline constexpr const char* GRAY60 = "#999999";  // tertiary text
inline constexpr const char* GRAY30 = "#4D4D4D";  // Test / Remove / Cancel / bulk buttons
inline constexpr const char* DELETE_FILL = "#7A2E2E";
inline constexpr const char* IMAGE_SET_FILL = "#3A6E3A";

// Switch colours. The off track is lighter than SURFACE_HI so that an off switch still shows
// its track on a raised card, which is filled with SURFACE_HI itself.
inline constexpr const char* SWITCH_TRACK_OFF = "#3A3A52";
inline constexpr const char* SWITCH_KNOB = "#D5D9DE";
inline constexpr const char* SWITCH_KNOB_HOVER = "#FFFFFF";
// The outline of neutral buttons and unchecked boxes: NEUTRAL alone disappears on a raised card.
inline constexpr const char* OUTLINE = "#3A3A52";
inline constexpr const char* OUTLINE_HOVER = "#4A4A66";
// Scroll bar thumb.
inline constexpr const char* SCROLL_THUMB = "#33334A";
inline constexpr const char* SCROLL_THUMB_HOVER = "#43435E";

// Layout metrics used by every page and window: the gap between neighbouring controls and rows,
// and the inner margin of cards and windows.
inline constexpr int SPACING = 8;
inline constexpr int MARGIN = 12;

inline QColor color(const char* hex) {
  return QColor(QString::fromLatin1(hex));
}

// The text colour that reads on a fill: dark (#101010) on light colours, ON_ACCENT on dark ones.
QColor text_on(const QColor& fill);

// The whole style sheet (same text on every call).
QString style_sheet();

// "Segoe UI" 13 px when installed, else the system's sans-serif family at the same size.
QFont default_font();

// Installs style, palette, font and style sheet on the application. Must run before the first
// widget exists; running it again changes nothing.
void apply(QApplication& app);

// Sets a widget's "tone" property and re-polishes it so the style sheet follows.
void set_tone(QWidget* widget, const char* tone);

}  // namespace lirra::theme
