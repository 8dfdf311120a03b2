#include "ui/widgets.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace lirra::widgets {

QLabel* tone_label(const QString& text, const char* tone, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setProperty("tone", QString::fromLatin1(tone));
  return label;
}

QPushButton* gray_button(const QString& text, int min_width, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setProperty("tone", QStringLiteral("gray"));
  button->setMinimumWidth(min_width);
  return button;
}

QComboBox* option_menu(const QStringList& values, int width, QWidget* parent, bool grow_to_fit) {
  auto* menu = new QComboBox(parent);
  menu->addItems(values);
  menu->setMinimumWidth(width);
  if (grow_to_fit) menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return menu;
}

}  // namespace lirra::widgets
