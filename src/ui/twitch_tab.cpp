#include "ui/twitch_tab.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/text.h"
#include "core/lirra_app.h"
#include "stream/templates.h"
#include "ui/switch_button.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace lirra {

using widgets::q;

TwitchTab::TwitchTab(LirraApp& app, Handlers handlers, QWidget* parent)
    : StreamTab(
          app, "twitch", QStringLiteral("Twitch"),
          {{"chat", QStringLiteral("Chat")},
           {"redemption", QStringLiteral("Redeem")},
           {"cheer", QStringLiteral("Cheer")},
           {"sub", QStringLiteral("Sub")},
           {"follow", QStringLiteral("Follow")}},
          96,
          QStringLiteral("Placeholders: {user} {message} {bits} {months} {tier} {reward} - missing "
                         "ones drop out. Keep it in your chat language. Notify sound plays a clip "
                         "before the line -- add clips on the Library tab."),
          parent),
      handlers_(std::move(handlers)) {
  setObjectName(QStringLiteral("twitch_tab"));
  build_options();
  add_chat_cleaning();
  build_buttons();
  add_note(QStringLiteral("Blocked words moved to the Settings tab (shared with YouTube)."),
           "blocked_words_note");
  grid()->setRowStretch(next_row(), 1);
}

void TwitchTab::build_options() {
  min_bits_ = number_entry(
      52, QString::number(app_.min_bits()),
      [this](const QString& text) {
        if (const auto typed = parse_int(text.toStdString())) app_.set_min_bits(*typed);
        return QString::number(app_.min_bits());
      },
      "min_bits_entry");
  add_flow_row({command_only_field(),
                widgets::captioned(QStringLiteral("Max chars"), max_chars_field(), content()),
                widgets::captioned(QStringLiteral("Min bits"), min_bits_, content()),
                widgets::captioned(QStringLiteral("Cooldown (s)"), cooldown_field(), content())});

  auto* notice_row = new QHBoxLayout();
  notice_row->setSpacing(theme::SPACING);
  notice_row->addWidget(new QLabel(QStringLiteral("Cooldown notice"), content()));
  notice_ = new QLineEdit(q(app_.cooldown_notice_template()), content());
  notice_->setObjectName(QStringLiteral("notice_entry"));
  // 420 wide when there is room; narrower windows shrink it rather than cut it off.
  notice_->setMinimumWidth(160);
  notice_->setMaximumWidth(420);
  notice_row->addWidget(notice_, 1);
  notice_row->addStretch(0);
  grid()->addLayout(notice_row, next_row(), 0);
  connect(notice_, &QLineEdit::editingFinished, this, [this] {
    app_.set_cooldown_notice(trim(notice_->text().toStdString()));
    notice_->setText(q(app_.cooldown_notice_template()));
  });
  add_note(QStringLiteral("Posted to chat once per cooldown window; {seconds} = wait left."),
           "notice_hint");
}

void TwitchTab::build_buttons() {
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(theme::SPACING);
  auto* rewards = new QPushButton(QStringLiteral("Channel rewards\u2026"), content());
  rewards->setObjectName(QStringLiteral("rewards_btn"));
  auto* bits = new QPushButton(QStringLiteral("Bits alerts\u2026"), content());
  bits->setObjectName(QStringLiteral("bits_btn"));
  auto* extension = new QPushButton(QStringLiteral("Install extension"), content());
  extension->setObjectName(QStringLiteral("extension_btn"));
  extension->setProperty("tone", QStringLiteral("neutral"));
  for (QPushButton* button : {rewards, bits, extension}) buttons->addWidget(button, 1);
  grid()->addLayout(buttons, next_row(), 0);

  auto* repair = new QPushButton(
      QStringLiteral("Re-connect account (fixes login / permission errors)"), content());
  repair->setObjectName(QStringLiteral("repair_btn"));
  repair->setProperty("tone", QStringLiteral("neutral"));
  grid()->addWidget(repair, next_row(), 0);

  connect(rewards, &QPushButton::clicked, this, [this] {
    if (handlers_.open_rewards) handlers_.open_rewards();
  });
  connect(bits, &QPushButton::clicked, this, [this] {
    if (handlers_.open_bits_alerts) handlers_.open_bits_alerts();
  });
  connect(extension, &QPushButton::clicked, this, [this] { app_._open_extension_page(); });
  connect(repair, &QPushButton::clicked, this, [this] { app_._twitch_repair(); });
}

}  // namespace lirra
