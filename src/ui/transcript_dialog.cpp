#include "ui/transcript_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/branding.h"
#include "ui/widgets.h"
#include "ui/window_placement.h"

namespace lirra {
namespace {

constexpr int NAME_IN_TITLE = 24;
constexpr int MIN_WIDTH = 360;
constexpr int MIN_HEIGHT = 240;

}  // namespace

TranscriptDialog::TranscriptDialog(const QString& voice_name, const QString& transcript,
                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("transcript_dialog"));
  // A long name is cut in the title (the window manager would cut the whole title instead).
  const QString shown_name = voice_name.size() > NAME_IN_TITLE
                                 ? voice_name.left(NAME_IN_TITLE) + QChar(0x2026)
                                 : voice_name;
  setWindowTitle(QStringLiteral("Transcript of \u201c%1\u201d").arg(shown_name));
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

  // Never smaller than its title and its wrapped hint need.
  placement::keep_content_size(
      this,
      QSize(std::max(MIN_WIDTH, fontMetrics().horizontalAdvance(windowTitle()) + 100), MIN_HEIGHT));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &QDialog::accept);
}

QString TranscriptDialog::text() const {
  return editor_->toPlainText().simplified();
}

}  // namespace lirra
