#include "ui/prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/branding.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window_placement.h"
#include "ui/wrap_label.h"

namespace lirra {

namespace {
constexpr int RAISE_AFTER_MS = 50;
constexpr int BUTTON_WIDTH = 90;
}  // namespace

Prompt::Prompt(QWidget* owner, const QString& title, const QString& question, QWidget* input,
               QSize size)
    : QDialog(owner), input_(input) {
  setObjectName(QStringLiteral("prompt"));
  setWindowTitle(title);
  branding::apply_window_icon(this);
  resize(size);
  auto* box = new QVBoxLayout(this);
  widgets::space(box, theme::MARGIN);
  auto* asked = widgets::wrap_label(question, "", this);
  asked->setObjectName(QStringLiteral("question"));
  box->addWidget(asked);
  input_->setParent(this);
  box->addWidget(input_);
  message_ = widgets::wrap_label(QString(), "gray60", this, 0, 2);
  message_->setObjectName(QStringLiteral("prompt_message"));
  box->addWidget(message_);
  box->addStretch(1);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(theme::SPACING);
  buttons->addStretch(1);
  cancel_ = widgets::gray_button(QStringLiteral("Cancel"), BUTTON_WIDTH, this);
  cancel_->setObjectName(QStringLiteral("cancel_btn"));
  apply_ = new QPushButton(QStringLiteral("Apply"), this);
  apply_->setObjectName(QStringLiteral("apply_btn"));
  widgets::at_least(apply_, BUTTON_WIDTH);
  // Return presses Apply, never Cancel: Apply is the dialog's only default button.
  cancel_->setAutoDefault(false);
  apply_->setAutoDefault(false);
  apply_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(apply_);
  box->addLayout(buttons);
  connect(apply_, &QPushButton::clicked, this, [this] { try_apply(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // The window must show its whole title.
  placement::keep_content_size(this, QSize(fontMetrics().horizontalAdvance(title) + 120, 0));
}

void Prompt::try_apply() {
  if (check && !check()) return;
  accept();
}

bool Prompt::run() {
  placement::place_over(this, parentWidget());
  QTimer::singleShot(RAISE_AFTER_MS, this, [this] {
    raise();
    activateWindow();
    input_->setFocus();
  });
  return exec() == QDialog::Accepted;
}

}  // namespace lirra
