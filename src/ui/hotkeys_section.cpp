#include "ui/hotkeys_section.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>

#include "core/lirra_app.h"
#include "ui/hotkey_capture.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/wrap_label.h"

namespace lirra {

using widgets::q;
using widgets::tone_label;

HotkeysSection::HotkeysSection(LirraApp& app, QWidget* parent) : QFrame(parent), app_(app) {
  setObjectName(QStringLiteral("hotkeys_section"));
  setProperty("card", QStringLiteral("nested"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(theme::MARGIN, 10, theme::MARGIN, theme::MARGIN);
  grid->setVerticalSpacing(theme::SPACING);
  grid->setColumnStretch(0, 1);

  auto* title = tone_label(QStringLiteral("Global hotkeys"), "title", this);
  grid->addWidget(title, 0, 0, Qt::AlignLeft);

  auto* explain = widgets::wrap_label(
      QStringLiteral(
          "Keys you can press without leaving your game. Each is a single toggle -- press to flip "
          "it on/off. Rewards need Twitch connected; the read-aloud and !tts-only keys mirror the "
          "switches on the Twitch/YouTube tabs. Record a combo or type one (e.g. ctrl+alt+f9); "
          "leave a row blank to unbind it. A modifier (ctrl/alt/shift/win) is required."),
      "gray70", this, 520);
  explain->setObjectName(QStringLiteral("hotkeys_explain"));
  grid->addWidget(explain, 1, 0);

  enable_box_ = new QCheckBox(QStringLiteral("Enable global hotkeys"), this);
  enable_box_->setObjectName(QStringLiteral("hotkeys_enable"));
  enable_box_->setChecked(app_.global_hotkeys_on());
  connect(enable_box_, &QCheckBox::toggled, this,
          [this](bool on) { app_._toggle_global_hotkeys(on); });
  grid->addWidget(enable_box_, 2, 0, Qt::AlignLeft);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("hotkeys_list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFixedHeight(210);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  widgets::fill(scroll->viewport(), widgets::Fill::raised);
  auto* list = new QWidget(scroll);
  list->setObjectName(QStringLiteral("hotkey_rows"));
  widgets::fill(list, widgets::Fill::raised);
  auto* rows = new QGridLayout(list);
  rows->setContentsMargins(0, 0, 4, 0);
  rows->setHorizontalSpacing(theme::SPACING);
  rows->setVerticalSpacing(6);
  rows->setColumnStretch(1, 1);
  int row = 0;
  for (const auto& spec : LirraApp::_hk_specs()) add_row(list, row++, spec.key, spec.label);
  scroll->setWidget(list);
  grid->addWidget(scroll, 3, 0);

  // An invalid combo can be long: three lines at most, the whole message in the tooltip.
  status_ = widgets::wrap_label(QString(), "gray60", this, 0, 3);
  status_->setObjectName(QStringLiteral("hotkeys_status"));
  grid->addWidget(status_, 4, 0);
  refresh();
}

void HotkeysSection::add_row(QWidget* list, int row, const std::string& key,
                             const std::string& label) {
  auto* grid = static_cast<QGridLayout*>(list->layout());
  auto* name = new QLabel(q(label), list);
  widgets::at_least(name, 140);
  grid->addWidget(name, row, 0);

  Row parts;
  parts.entry = new QLineEdit(list);
  parts.entry->setObjectName(q("hotkey_entry_" + key));
  parts.entry->setMinimumWidth(80);
  connect(parts.entry, &QLineEdit::textEdited, this,
          [this, key](const QString& text) { app_.set_hk_text(key, text.toStdString()); });
  // Return and leaving the field both commit.
  connect(parts.entry, &QLineEdit::editingFinished, this, [this] { app_._commit_hotkeys(); });
  grid->addWidget(parts.entry, row, 1);

  parts.record = new QPushButton(QStringLiteral("Record"), list);
  widgets::at_least(parts.record, 70);
  connect(parts.record, &QPushButton::clicked, this, [this, key] {
    app_._record_hotkey(key, [this] { return HotkeyCapture::capture(window()); });
  });
  grid->addWidget(parts.record, row, 2);

  parts.clear = new QPushButton(QStringLiteral("Clear"), list);
  widgets::at_least(parts.clear, 56);
  parts.clear->setProperty("tone", QStringLiteral("neutral"));
  connect(parts.clear, &QPushButton::clicked, this, [this, key] { app_._clear_hotkey(key); });
  grid->addWidget(parts.clear, row, 3);
  rows_[key] = parts;
}

void HotkeysSection::refresh() {
  for (const auto& [key, row] : rows_) {
    const QString text = q(app_.hk_text(key));
    if (row.entry->text() != text) {
      const QSignalBlocker block(row.entry);
      row.entry->setText(text);
    }
  }
  status_->setText(q(app_.hk_status()));
}

QLineEdit* HotkeysSection::entry(const std::string& key) const {
  const auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : it->second.entry;
}

QPushButton* HotkeysSection::record_button(const std::string& key) const {
  const auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : it->second.record;
}

QPushButton* HotkeysSection::clear_button(const std::string& key) const {
  const auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : it->second.clear;
}

}  // namespace lirra
