#include "ui/blocklist_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include "base/text.h"
#include "library/blocklist.h"
#include "ui/branding.h"
#include "ui/elided_label.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window_placement.h"
#include "ui/wrap_label.h"

namespace lirra {

using widgets::curly;
using widgets::q;

BlocklistWindow::BlocklistWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("blocklist_window"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Blocked words"));
  branding::apply_window_icon(this);
  resize(380, 460);
  placement::keep_content_size(this, QSize(MIN_WIDTH, MIN_HEIGHT));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(14, 12, 14, 10);
  grid->setVerticalSpacing(theme::SPACING);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(4, 1);

  auto* title =
      widgets::wrap_label(QStringLiteral("Words Lirra will never read aloud"), "title", this);
  grid->addWidget(title, 0, 0);

  auto* hint = widgets::wrap_label(
      QStringLiteral(
          "Case-insensitive, and matches inside words too (blocking \u201cspam\u201d also "
          "blocks \u201cspammy\u201d). A blocked channel-point redemption is refunded; a "
          "blocked chat/cheer/sub line is skipped."),
      "gray60", this, 344);
  hint->setObjectName(QStringLiteral("blocklist_hint"));
  grid->addWidget(hint, 1, 0);

  QStringList presets;
  for (const auto& name : blocklist::preset_names()) presets << q(name);
  preset_menu_ = widgets::names_menu(presets, 150, this);
  preset_menu_->setObjectName(QStringLiteral("preset_menu"));
  auto* add_list = new QPushButton(QStringLiteral("Add to my list"), this);
  add_list->setObjectName(QStringLiteral("add_list_btn"));
  widgets::at_least(add_list, 120);
  grid->addWidget(
      widgets::flow_row(
          {widgets::captioned(QStringLiteral("Starter list:"), preset_menu_, this), add_list},
          this),
      2, 0);
  connect(add_list, &QPushButton::clicked, this, [this] { add_starter_list(); });

  auto* entry_row = new QHBoxLayout();
  entry_row->setSpacing(theme::SPACING);
  entry_ = new QLineEdit(this);
  entry_->setObjectName(QStringLiteral("word_entry"));
  entry_->setPlaceholderText(QStringLiteral("Add a word or phrase to block"));
  entry_row->addWidget(entry_, 1);
  auto* add = new QPushButton(QStringLiteral("Add"), this);
  add->setObjectName(QStringLiteral("add_btn"));
  widgets::at_least(add, 64);
  entry_row->addWidget(add);
  grid->addLayout(entry_row, 3, 0);
  connect(add, &QPushButton::clicked, this, [this] { add_from_entry(); });
  connect(entry_, &QLineEdit::returnPressed, this, [this] { add_from_entry(); });

  list_ = new QScrollArea(this);
  list_->setObjectName(QStringLiteral("word_list"));
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  widgets::fill(list_->viewport(), widgets::Fill::window);
  grid->addWidget(list_, 4, 0);

  status_ = widgets::wrap_label(QString(), "gray70", this, 0, 2);
  status_->setObjectName(QStringLiteral("blocklist_status"));
  grid->addWidget(status_, 5, 0);

  placement::place_over(this, owner);
  refresh();
  QTimer::singleShot(50, this, [this] {
    raise();
    activateWindow();
    entry_->setFocus();
  });
}

void BlocklistWindow::refresh() {
  // The old list may hold the button whose click is being handled: delete it later.
  if (QWidget* old = list_->takeWidget()) old->deleteLater();
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("rows"));
  widgets::fill(content, widgets::Fill::window);
  auto* rows = new QGridLayout(content);
  rows->setContentsMargins(2, 2, 6, 2);
  rows->setHorizontalSpacing(theme::SPACING);
  rows->setVerticalSpacing(4);
  rows->setColumnStretch(0, 1);
  const auto words = blocklist::list_words();
  if (words.empty()) {
    auto* empty = widgets::wrap_label(QStringLiteral("No blocked words yet."), "gray60", content);
    empty->setObjectName(QStringLiteral("empty_line"));
    rows->addWidget(empty, 0, 0);
  }
  int row = 0;
  for (const auto& word : words) {
    // A long phrase gives way to its button: elided, whole in the tooltip.
    auto* label = new ElidedLabel(q(word), content);
    label->setObjectName(QStringLiteral("word"));
    rows->addWidget(label, row, 0, Qt::AlignVCenter);
    auto* remove = widgets::gray_button(QStringLiteral("Remove"), 64, content);
    connect(remove, &QPushButton::clicked, this, [this, word] { remove_word(word); });
    rows->addWidget(remove, row, 1);
    ++row;
  }
  rows->setRowStretch(std::max(row, 1), 1);
  list_->setWidget(content);
  placement::fit_list_width(list_);
}

void BlocklistWindow::add_from_entry() {
  const std::string word = trim(entry_->text().toStdString());
  if (word.empty()) return;
  if (!saved([&] { blocklist::add_word(word); })) return;
  entry_->clear();
  refresh();
  // Shown also when the word was already listed: the user's intent holds either way.
  status_->setText(QStringLiteral("Blocking %1.").arg(curly(word)));
}

void BlocklistWindow::add_starter_list() {
  const std::string name = preset_menu_->currentText().toStdString();
  int added = 0;
  if (!saved([&] { added = blocklist::add_words(blocklist::preset(name)); })) return;
  refresh();
  if (added > 0) {
    status_->setText(
        QStringLiteral("Added %1 word(s) from the %2 starter list.").arg(added).arg(q(name)));
  } else {
    status_->setText(QStringLiteral("All %1 starter words are already in your list.").arg(q(name)));
  }
}

void BlocklistWindow::remove_word(const std::string& word) {
  if (!saved([&] { blocklist::remove_word(word); })) return;
  refresh();
  status_->setText(QStringLiteral("Removed %1.").arg(curly(word)));
}

bool BlocklistWindow::saved(const std::function<void()>& change) {
  try {
    change();
    return true;
  } catch (const std::exception& e) {
    status_->setText(QStringLiteral("Could not save the blocklist: %1").arg(q(e.what())));
    return false;
  }
}

}  // namespace lirra
