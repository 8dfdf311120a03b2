#include "ui/transcript_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/branding.h"
#include "ui/widgets.h"

namespace lirra {

TranscriptDialog::TranscriptDialog(const QString& voice_name, const QString& transcript,
                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("transcript_dialog"));
  setWindowTitle(QStringLiteral("Transcript of \u201c%1\u201d").arg(voice_name));
  branding::apply_window_icon(this);
  setWindowModality(Qt::WindowModal);
  resize(460, 240);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 14, 16, 14);
  box->setSpacing(8);
  auto* hint = widgets::tone_label(
      QStringLiteral("What the voice's clip says, word for word. Fast mode speaks with this "
                     "text, and a wrong one is heard in every line."),
      "gray70", this);
  hint->setWordWrap(true);
  box->addWidget(hint);

  editor_ = new QPlainTextEdit(transcript, this);
  editor_->setObjectName(QStringLiteral("transcript_text"));
  editor_->setPlaceholderText(
      QStringLiteral("Not transcribed yet \u2014 type what the clip says."));
  box->addWidget(editor_, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = widgets::gray_button(QStringLiteral("Cancel"), 90, this);
  cancel->setObjectName(QStringLiteral("transcript_cancel"));
  save_ = new QPushButton(QStringLiteral("Save"), this);
  save_->setObjectName(QStringLiteral("transcript_save"));
  save_->setMinimumWidth(90);
  save_->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(save_);
  box->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &QDialog::accept);
}

QString TranscriptDialog::text() const {
  return editor_->toPlainText().simplified();
}

}  // namespace lirra
