#include "ui/widgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "ui/flow_layout.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace lirra::widgets {

QLabel* tone_label(const QString& text, const char* tone, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setProperty("tone", QString::fromLatin1(tone));
  return label;
}

WrapLabel* wrap_label(const QString& text, const char* tone, QWidget* parent, int wrap_width,
                      int max_lines) {
  auto* label = new WrapLabel(text, parent);
  if (tone && *tone) label->setProperty("tone", QString::fromLatin1(tone));
  label->set_wrap_width(wrap_width);
  label->set_max_lines(max_lines);
  return label;
}

namespace {

// Keeps a widget's least width at a floor that grows with its font, and never below what its
// text needs: an explicit minimum below the text's width would let a tight layout cut the text.
class WidthFloor : public QObject {
 public:
  WidthFloor(QWidget* widget, int floor) : QObject(widget), floor_(floor) {
    widget->installEventFilter(this);
    apply(widget);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Polish:
      case QEvent::FontChange:
      case QEvent::StyleChange:
      case QEvent::Show:
        apply(static_cast<QWidget*>(watched));
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void apply(QWidget* widget) const {
    widget->setMinimumWidth(std::max(scaled(widget, floor_), widget->sizeHint().width()));
  }

  int floor_;
};

}  // namespace

int scaled(const QWidget* widget, int px) {
  static const int base = QFontMetrics(theme::default_font()).height();
  return base > 0 ? px * widget->fontMetrics().height() / base : px;
}

void at_least(QWidget* widget, int width) {
  widget->setSizePolicy(QSizePolicy::Fixed, widget->sizePolicy().verticalPolicy());
  new WidthFloor(widget, width);  // owned by the widget
}

QPushButton* gray_button(const QString& text, int min_width, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setProperty("tone", QStringLiteral("gray"));
  at_least(button, min_width);
  return button;
}

QComboBox* option_menu(const QStringList& values, int width, QWidget* parent, bool grow_to_fit) {
  auto* menu = new QComboBox(parent);
  menu->addItems(values);
  menu->setMinimumWidth(width);
  if (grow_to_fit) menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return menu;
}

QComboBox* names_menu(const QStringList& values, int width, QWidget* parent) {
  auto* menu = new QComboBox(parent);
  menu->addItems(values);
  menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  menu->setMinimumContentsLength(4);
  menu->setMinimumWidth(scaled(menu, width));
  menu->setMaximumWidth(scaled(menu, width));
  menu->view()->setTextElideMode(Qt::ElideNone);
  fit_popup(menu);
  return menu;
}

void fit_popup(QComboBox* menu) {
  menu->view()->setMinimumWidth(std::min(menu->view()->sizeHintForColumn(0) + 24, 900));
}

QWidget* captioned(const QString& caption, QWidget* control, QWidget* parent) {
  auto* pair = new QWidget(parent);
  auto* line = new QHBoxLayout(pair);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  line->addWidget(new QLabel(caption, pair));
  control->setParent(pair);
  line->addWidget(control);
  return pair;
}

void fill(QWidget* widget, Fill fill) {
  const char* name = fill == Fill::window ? "window" : fill == Fill::surface ? "surface" : "raised";
  widget->setProperty("fill", QString::fromLatin1(name));
  widget->setAttribute(Qt::WA_StyledBackground);
  widget->setAutoFillBackground(false);
}

QWidget* flow_row(const std::vector<QWidget*>& items, QWidget* parent, int spacing) {
  auto* row = new QWidget(parent);
  auto* flow = new FlowLayout(row, spacing, spacing);
  for (QWidget* item : items) {
    item->setParent(row);
    flow->addWidget(item);
  }
  return row;
}

void space(QLayout* layout, int margin) {
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(theme::SPACING);
}

}  // namespace lirra::widgets
