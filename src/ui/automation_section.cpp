#include "ui/automation_section.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "core/lirra_app.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace lirra {

using widgets::tone_label;

namespace {

QPushButton* neutral_button(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setProperty("tone", QStringLiteral("neutral"));
  return button;
}

}  // namespace

AutomationSection::AutomationSection(LirraApp& app, QWidget* parent) : QFrame(parent), app_(app) {
  setObjectName(QStringLiteral("automation_section"));
  setProperty("card", QStringLiteral("nested"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(theme::MARGIN, 10, theme::MARGIN, theme::MARGIN);
  grid->setHorizontalSpacing(theme::SPACING);
  grid->setVerticalSpacing(theme::SPACING);
  grid->setColumnStretch(1, 1);

  auto* title = tone_label(QStringLiteral("Automation API"), "title", this);
  grid->addWidget(title, 0, 0, 1, 4, Qt::AlignLeft);
  auto* explain = tone_label(
      QStringLiteral("Stream Deck buttons, bots and scripts on this PC can drive Lirra over a "
                     "local WebSocket (127.0.0.1 only). They need the token: keep it secret."),
      "gray70", this);
  explain->setWordWrap(true);
  grid->addWidget(explain, 1, 0, 1, 4);

  enable_box_ = new QCheckBox(QStringLiteral("Enable automation API"), this);
  enable_box_->setObjectName(QStringLiteral("automation_enable"));
  connect(enable_box_, &QCheckBox::toggled, this, [this](bool on) {
    app_._toggle_automation(on);
    refresh();
  });
  grid->addWidget(enable_box_, 2, 0, 1, 4, Qt::AlignLeft);

  grid->addWidget(new QLabel(QStringLiteral("Address:"), this), 3, 0);
  address_ = tone_label(QString(), "gray70", this);
  address_->setObjectName(QStringLiteral("automation_address"));
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(address_, 3, 1, 1, 3, Qt::AlignLeft);

  grid->addWidget(new QLabel(QStringLiteral("Token:"), this), 4, 0);
  token_ = new QLineEdit(this);
  token_->setObjectName(QStringLiteral("automation_token"));
  token_->setReadOnly(true);
  token_->setEchoMode(QLineEdit::Password);
  token_->setMinimumWidth(180);
  grid->addWidget(token_, 4, 1);
  copy_ = neutral_button(QStringLiteral("Copy"), QStringLiteral("automation_copy"), this);
  connect(copy_, &QPushButton::clicked, this, [this] {
    QGuiApplication::clipboard()->setText(QString::fromStdString(app_.automation_token()));
  });
  grid->addWidget(copy_, 4, 2);
  regenerate_ =
      neutral_button(QStringLiteral("Regenerate"), QStringLiteral("automation_regenerate"), this);
  connect(regenerate_, &QPushButton::clicked, this, [this] {
    app_._regenerate_automation_token();
    refresh();
  });
  grid->addWidget(regenerate_, 4, 3);
  refresh();
}

void AutomationSection::showEvent(QShowEvent* event) {
  // The server starts with the application, after this section was built.
  refresh();
  QFrame::showEvent(event);
}

void AutomationSection::refresh() {
  const bool live = app_.automation_live();
  {
    const QSignalBlocker block(enable_box_);
    enable_box_->setChecked(live);
  }
  address_->setText(live ? QString::fromStdString(app_.automation_address())
                         : QStringLiteral("off"));
  const std::string token = app_.automation_token();
  token_->setText(QString::fromStdString(token));
  token_->setPlaceholderText(QStringLiteral("made when first switched on"));
  copy_->setEnabled(!token.empty());
  regenerate_->setEnabled(!token.empty());
}

}  // namespace lirra
