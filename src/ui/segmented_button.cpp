#include "ui/segmented_button.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace lirra {

SegmentedButton::SegmentedButton(const QStringList& values, QWidget* parent)
    : QFrame(parent), group_(new QButtonGroup(this)) {
  setProperty("segmented", QStringLiteral("true"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  group_->setExclusive(true);
  for (const QString& value : values) {
    auto* button = new QPushButton(value, this);
    button->setProperty("segment", QStringLiteral("true"));
    button->setCheckable(true);
    group_->addButton(button);
    row->addWidget(button);
  }
  connect(group_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
    if (handler_) handler_(button->text());
  });
}

QString SegmentedButton::value() const {
  const QAbstractButton* checked = group_->checkedButton();
  return checked ? checked->text() : QString();
}

void SegmentedButton::set_value(const QString& value) {
  for (QAbstractButton* button : group_->buttons()) {
    if (button->text() == value) {
      button->setChecked(true);
      return;
    }
  }
}

}  // namespace lirra
