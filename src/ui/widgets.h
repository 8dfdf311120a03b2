#pragma once

#include <QString>
#include <QStringList>

#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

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

// The gray Test / Remove / Cancel button.
QPushButton* gray_button(const QString& text, int min_width, QWidget* parent);

// At least `width` wide; with `grow_to_fit`, wider when an entry needs it.
QComboBox* option_menu(const QStringList& values, int width, QWidget* parent,
                       bool grow_to_fit = false);

}  // namespace lirra::widgets
