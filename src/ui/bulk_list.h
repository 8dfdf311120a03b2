#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>
#include <set>

#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window_placement.h"

namespace lirra {

// The list part of the manager windows: a bar with "Select all", the selection count and the
// window's bulk buttons; the scrolling list of rows below it, each with a selection box; and
// which rows are selected. Rows are keyed by the window's id type.
template <typename Key>
class BulkList {
 public:
  // The bar's widgets are children of `owner`.
  explicit BulkList(QWidget* owner) : owner_(owner) {
    bar_ = new QHBoxLayout();
    bar_->setSpacing(theme::SPACING);
    select_all_ = new QCheckBox(QStringLiteral("Select all"), owner);
    select_all_->setObjectName(QStringLiteral("select_all"));
    widgets::at_least(select_all_, 90);
    bar_->addWidget(select_all_);
    count_ = widgets::tone_label(QString(), "gray60", owner);
    count_->setObjectName(QStringLiteral("selection_count"));
    bar_->addWidget(count_, 1);
    QObject::connect(select_all_, &QCheckBox::clicked, owner, [this](bool on) { select_all(on); });
  }

  // Makes the scrolling list (after the widgets that come before it in the focus order).
  QScrollArea* make_list(const QString& name) {
    list_ = new QScrollArea(owner_);
    list_->setObjectName(name);
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    widgets::fill(list_->viewport(), widgets::Fill::window);
    return list_;
  }

  // The bar, for the window to add its bulk buttons to and place.
  QHBoxLayout* bar() const { return bar_; }
  QScrollArea* list() const { return list_; }
  QLabel* count_label() const { return count_; }
  const std::set<Key>& selection() const { return selected_; }
  QCheckBox* box(const Key& id) const {
    const auto it = boxes_.find(id);
    return it == boxes_.end() ? nullptr : it->second;
  }

  // Starts a fresh list with nothing selected; the rows go into the returned layout's content
  // (its parent widget), and `finish_rows` shows them.
  QVBoxLayout* start_rows() {
    selected_.clear();
    boxes_.clear();
    select_all_->setChecked(false);
    show_count();
    // The old list may hold the button whose click is being handled: delete it later.
    if (QWidget* old = list_->takeWidget()) old->deleteLater();
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("rows"));
    widgets::fill(content, widgets::Fill::window);
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(2, 2, 6, 2);
    rows_->setSpacing(6);
    return rows_;
  }
  void finish_rows() {
    rows_->addStretch(1);
    list_->setWidget(rows_->parentWidget());
    placement::fit_list_width(list_);
  }

  // A row's selection box.
  QCheckBox* add_box(const Key& id, QWidget* row) {
    auto* box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("row_box"));
    box->setFixedWidth(24);
    boxes_[id] = box;
    QObject::connect(box, &QCheckBox::clicked, row, [this, id](bool on) { set_selected(id, on); });
    return box;
  }

  void set_selected(const Key& id, bool on) {
    if (on) {
      selected_.insert(id);
    } else {
      selected_.erase(id);
    }
    if (QCheckBox* row_box = box(id)) row_box->setChecked(on);
    show_count();
  }

  void select_all(bool on) {
    select_all_->setChecked(on);
    for (const auto& [id, row_box] : boxes_) set_selected(id, on);
  }

 private:
  void show_count() {
    count_->setText(selected_.empty() ? QString()
                                      : QStringLiteral("%1 selected").arg(selected_.size()));
  }

  QWidget* owner_;
  QHBoxLayout* bar_ = nullptr;
  QCheckBox* select_all_ = nullptr;
  QLabel* count_ = nullptr;
  QScrollArea* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::set<Key> selected_;
  std::map<Key, QCheckBox*> boxes_;
};

}  // namespace lirra
