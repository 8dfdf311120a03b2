#include "ui/speak_tab.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "ui/widgets.h"

namespace lirra {

SpeakTab::SpeakTab(Handlers handlers, QWidget* parent)
    : QWidget(parent), handlers_(std::move(handlers)) {
  setObjectName(QStringLiteral("speak_tab"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(0, 1);

  textbox_ = new QPlainTextEdit(QString::fromUtf8(INITIAL_TEXT), this);
  textbox_->setObjectName(QStringLiteral("textbox"));
  textbox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  textbox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  grid->addWidget(textbox_, 0, 0);

  auto* voice_row = new QHBoxLayout();
  voice_row->setSpacing(8);
  voice_row->addWidget(new QLabel(QStringLiteral("Voice:"), this));
  // Voice names are the user's: a long one is elided in the closed picker.
  voice_ = widgets::names_menu({QString::fromUtf8(INITIAL_VOICE)}, 200, this);
  voice_->setObjectName(QStringLiteral("voice"));
  voice_->setMaximumWidth(360);
  voice_row->addWidget(voice_);
  voice_row->addStretch(1);
  grid->addLayout(voice_row, 1, 0);
  // Only a user's choice calls the handler; refilling the list does not.
  connect(voice_, &QComboBox::textActivated, this, [this](const QString& text) {
    if (handlers_.voice_changed) handlers_.voice_changed(text.toStdString());
  });

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  speak_btn_ = new QPushButton(QStringLiteral("Speak"), this);
  speak_btn_->setObjectName(QStringLiteral("speak_btn"));
  widgets::at_least(speak_btn_, 110);
  save_btn_ = new QPushButton(QStringLiteral("Save WAV"), this);
  save_btn_->setObjectName(QStringLiteral("save_btn"));
  widgets::at_least(save_btn_, 110);
  buttons->addWidget(speak_btn_);
  buttons->addWidget(save_btn_);
  buttons->addStretch(1);
  grid->addLayout(buttons, 2, 0);
  connect(speak_btn_, &QPushButton::clicked, this, [this] {
    if (handlers_.speak) handlers_.speak();
  });
  connect(save_btn_, &QPushButton::clicked, this, [this] {
    if (handlers_.save) handlers_.save();
  });
}

std::string SpeakTab::text() const {
  return textbox_->toPlainText().toStdString();
}

void SpeakTab::set_voice_entries(const std::vector<std::string>& entries) {
  const QSignalBlocker block(voice_);
  const QString shown = voice_->currentText();
  voice_->clear();
  for (const auto& entry : entries) voice_->addItem(QString::fromStdString(entry));
  widgets::fit_popup(voice_);
  const int again = voice_->findText(shown);
  if (again >= 0) voice_->setCurrentIndex(again);
}

void SpeakTab::show_voice(const std::string& name) {
  const QSignalBlocker block(voice_);
  const int index = voice_->findText(QString::fromStdString(name));
  if (index >= 0) voice_->setCurrentIndex(index);
}

std::string SpeakTab::voice_shown() const {
  return voice_->currentText().toStdString();
}

void SpeakTab::set_busy(bool busy) {
  speak_btn_->setEnabled(!busy);
  save_btn_->setEnabled(!busy);
  voice_->setEnabled(!busy);
}

}  // namespace lirra
