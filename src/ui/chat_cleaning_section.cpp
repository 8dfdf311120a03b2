#include "ui/chat_cleaning_section.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "core/lirra_app.h"
#include "stream/chat_cleaning.h"
#include "ui/switch_button.h"
#include "ui/widgets.h"

namespace lirra {

using widgets::q;

namespace {

constexpr int NOTE_WIDTH = 640;
constexpr int LINK_WORD_WIDTH = 100;
constexpr int IGNORED_WIDTH = 220;
constexpr int IGNORED_HEIGHT = 92;
// Typing in the ignored list is stored once the typing pauses.
constexpr int IGNORED_SAVE_DELAY_MS = 700;

}  // namespace

ChatCleaningSection::ChatCleaningSection(LirraApp& app, std::string provider, QWidget* parent)
    : QWidget(parent), app_(app), provider_(std::move(provider)) {
  setObjectName(QStringLiteral("chat_cleaning"));
  const stream::ChatRules rules = app_.chat_rules(provider_);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 4, 0, 0);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(0, 1);

  grid->addWidget(new QLabel(QStringLiteral("Chat read aloud without:"), this), 0, 0);

  auto* switches = new QHBoxLayout();
  emotes_ = rule_switch(QStringLiteral("Emotes"), rules.skip_emotes, "skip_emotes_switch");
  commands_ = rule_switch(QStringLiteral("!commands"), rules.skip_commands, "skip_commands_switch");
  repeats_ = rule_switch(QStringLiteral("Repeats (aaaaa \u2192 aaaa)"), rules.cut_repeats,
                         "cut_repeats_switch");
  for (Switch* rule : {emotes_, commands_, repeats_}) {
    switches->addWidget(rule);
    switches->addSpacing(8);
  }
  switches->addStretch(1);
  grid->addLayout(switches, 1, 0);

  auto* words = new QHBoxLayout();
  mentions_ =
      rule_switch(QStringLiteral("Read @name as name"), rules.mentions_as_names, "mentions_switch");
  words->addWidget(mentions_);
  words->addSpacing(12);
  words->addWidget(new QLabel(QStringLiteral("Links read as"), this));
  link_word_ = new QLineEdit(q(rules.link_word), this);
  link_word_->setObjectName(QStringLiteral("link_word_entry"));
  link_word_->setFixedWidth(LINK_WORD_WIDTH);
  link_word_->setPlaceholderText(QStringLiteral("(left out)"));
  words->addWidget(link_word_);
  words->addStretch(1);
  grid->addLayout(words, 2, 0);
  connect(link_word_, &QLineEdit::editingFinished, this, [this] { save_rules(); });

  grid->addWidget(new QLabel(QStringLiteral("Ignored viewers, one login a line:"), this), 3, 0);
  auto* lists = new QHBoxLayout();
  ignored_ = new QPlainTextEdit(this);
  ignored_->setObjectName(QStringLiteral("ignored_users_entry"));
  ignored_->setPlainText(q(stream::format_user_list(rules.ignored_users)));
  ignored_->setFixedSize(IGNORED_WIDTH, IGNORED_HEIGHT);
  ignored_->setTabChangesFocus(true);
  ignored_->installEventFilter(this);
  lists->addWidget(ignored_, 0, Qt::AlignTop);
  auto* pause = new QTimer(this);
  pause->setSingleShot(true);
  pause->setInterval(IGNORED_SAVE_DELAY_MS);
  connect(pause, &QTimer::timeout, this, [this] { save_rules(); });
  connect(ignored_, &QPlainTextEdit::textChanged, pause, qOverload<>(&QTimer::start));

  auto* viewers = new QVBoxLayout();
  viewers->setSpacing(6);
  viewers_btn_ = new QPushButton(QStringLiteral("Viewer voices\u2026"), this);
  viewers_btn_->setObjectName(QStringLiteral("viewer_voices_btn"));
  viewers->addWidget(viewers_btn_, 0, Qt::AlignLeft);
  auto_voice_ = new Switch(QStringLiteral("Give every new viewer their own voice"), this);
  auto_voice_->setObjectName(QStringLiteral("auto_voice_switch"));
  viewers->addWidget(auto_voice_);
  voice_command_ = new Switch(QStringLiteral("Viewers pick a voice with !voice NAME"), this);
  voice_command_->setObjectName(QStringLiteral("voice_command_switch"));
  viewers->addWidget(voice_command_);
  viewers->addStretch(1);
  lists->addSpacing(10);
  lists->addLayout(viewers);
  lists->addStretch(1);
  grid->addLayout(lists, 4, 0);
  show_shared();
  connect(viewers_btn_, &QPushButton::clicked, this, [this] {
    if (open_viewers_) open_viewers_();
  });
  connect(auto_voice_, &Switch::toggled, this, [this](bool on) {
    app_.set_viewer_voice_auto(on);
    if (shared_changed_) shared_changed_();
  });
  connect(voice_command_, &Switch::toggled, this, [this](bool on) {
    app_.set_viewer_voice_command(on);
    if (shared_changed_) shared_changed_();
  });

  // In a row with a stretch, so that its height is reckoned at the width it wraps at.
  auto* note_row = new QHBoxLayout();
  auto* note = widgets::tone_label(
      QStringLiteral("A viewer is known by their login (YouTube: their channel id). Viewer "
                     "voices gives one a voice of their own and a spoken name for {user}; "
                     "without one they speak in the voice chosen on the Speak tab."),
      "gray60", this);
  note->setObjectName(QStringLiteral("viewer_key_note"));
  note->setWordWrap(true);
  note->setMaximumWidth(NOTE_WIDTH);
  note_row->addWidget(note, 1);
  note_row->addStretch(0);
  grid->addLayout(note_row, 5, 0);
}

Switch* ChatCleaningSection::rule_switch(const QString& text, bool on, const char* object_name) {
  auto* rule = new Switch(text, this);
  rule->setObjectName(QString::fromLatin1(object_name));
  rule->setChecked(on);
  connect(rule, &Switch::toggled, this, [this] { save_rules(); });
  return rule;
}

void ChatCleaningSection::show_shared() {
  for (auto [toggle, on] : {std::pair{auto_voice_, app_.viewer_voice_auto()},
                            std::pair{voice_command_, app_.viewer_voice_command()}}) {
    const QSignalBlocker block(toggle);
    toggle->setChecked(on);
  }
}

void ChatCleaningSection::save_rules() {
  stream::ChatRules rules;
  rules.skip_emotes = emotes_->isChecked();
  rules.link_word = link_word_->text().toStdString();
  rules.skip_commands = commands_->isChecked();
  rules.ignored_users = stream::parse_user_list(ignored_->toPlainText().toStdString());
  rules.cut_repeats = repeats_->isChecked();
  rules.mentions_as_names = mentions_->isChecked();
  app_.set_chat_rules(provider_, rules);
  const QString link_word = q(app_.chat_rules(provider_).link_word);
  if (link_word_->text() != link_word) link_word_->setText(link_word);
}

bool ChatCleaningSection::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the list stores it and shows it as stored (lower case, one login a line).
  if (watched == ignored_ && event->type() == QEvent::FocusOut) {
    save_rules();
    const QString stored = q(stream::format_user_list(app_.chat_rules(provider_).ignored_users));
    if (ignored_->toPlainText() != stored) {
      const QSignalBlocker block(ignored_);
      ignored_->setPlainText(stored);
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace lirra
