#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLayout;
class QPushButton;
class QWidget;

namespace lirra {
class WrapLabel;
}

// Small widget factories the tabs and windows share, so each tone and size is set one way.
namespace lirra::widgets {

inline QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// A name in curly quotes, as status lines show it.
inline QString curly(const std::string& name) {
  return QStringLiteral("\u201c%1\u201d").arg(q(name));
}

QLabel* tone_label(const QString& text, const char* tone, QWidget* parent);

// A wrapping label (see WrapLabel) in a tone ("" for the normal text colour); `wrap_width` 0
// wraps at the width it gets, `max_lines` 0 shows every line.
WrapLabel* wrap_label(const QString& text, const char* tone, QWidget* parent, int wrap_width = 0,
                      int max_lines = 0);

// A length in pixels at the theme's font, grown in step with the widget's font.
int scaled(const QWidget* widget, int px);

// At least `width` wide (at the theme's font; wider with a larger font) and otherwise exactly as
// wide as its text needs: a label that a font or a translation makes longer widens the control
// instead of being cut.
void at_least(QWidget* widget, int width);

// The gray Test / Remove / Cancel button, at least `min_width` wide.
QPushButton* gray_button(const QString& text, int min_width, QWidget* parent);

// At least `width` wide; with `grow_to_fit`, wider when an entry needs it.
QComboBox* option_menu(const QStringList& values, int width, QWidget* parent,
                       bool grow_to_fit = false);

// A menu of user-given names (sounds, voices, hosts): `width` wide however long a name is, the
// shown name elided, the open list as wide as its longest name.
QComboBox* names_menu(const QStringList& values, int width, QWidget* parent);
// After a names menu was refilled: the open list again as wide as its longest name.
void fit_popup(QComboBox* menu);

// A caption with its control, kept together on one line when a row reflows.
QWidget* captioned(const QString& caption, QWidget* control, QWidget* parent);

// A line of controls that reflows onto more lines when it is narrow (a FlowLayout); the
// controls move into it. `spacing` < 0: the theme's.
QWidget* flow_row(const std::vector<QWidget*>& items, QWidget* parent, int spacing = -1);

// The theme fill a widget paints behind its children: the window's, a tab page's or a raised
// card's. Scroll areas fill their viewport and content so that a list always shows the colour
// of what it sits on, also where no row covers it.
enum class Fill { window, surface, raised };
void fill(QWidget* widget, Fill fill);

// The theme's spacing on a layout, with the given margins.
void space(QLayout* layout, int margin = 0);

}  // namespace lirra::widgets
