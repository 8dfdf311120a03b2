#include "ui/stream_tab.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

#include "base/text.h"
#include "core/lirra_app.h"
#include "library/media.h"
#include "library/sounds.h"
#include "store/settings.h"
#include "stream/templates.h"
#include "ui/chat_cleaning_section.h"
#include "ui/library_wiring.h"
#include "ui/switch_button.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/wrap_label.h"

namespace lirra {

using widgets::q;

namespace {

constexpr int NOTE_WIDTH = 640;
constexpr int MENU_WIDTH = 130;
constexpr int TEST_WIDTH = 64;
// A wording entry keeps room for a few words however narrow the window.
constexpr int WORDING_MIN_WIDTH = 80;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string default_wording(const std::string& kind) {
  return stream::default_template(kind).value_or("");
}

}  // namespace

StreamTab::StreamTab(LirraApp& app, std::string provider, const QString& title,
                     std::vector<KindRow> kinds, int switch_width, const QString& placeholders_hint,
                     QWidget* parent)
    : ScrollPage(parent, theme::MARGIN),
      app_(app),
      provider_(std::move(provider)),
      kinds_(std::move(kinds)) {
  build_header(title);
  auto* events = widgets::wrap_label(
      QStringLiteral(
          "Events read aloud  (on/off \u00b7 wording \u00b7 notify sound \u00b7 media alert "
          "\u00b7 Test):"),
      "", content());
  events->setObjectName(QStringLiteral("events_caption"));
  grid()->addWidget(events, next_row(), 0);
  // One width for every switch of the tab, so the wordings line up: the given width, or what
  // the longest label needs in the font in use.
  int toggle_width = switch_width;
  for (const KindRow& kind : kinds_) {
    toggle_width = std::max(toggle_width, Switch::width_for(kind.label, font()));
  }
  for (const KindRow& kind : kinds_) build_kind_row(kind, toggle_width);
  add_note(placeholders_hint, "placeholders_hint");

  // The status poll starts a second after the tab is built.
  poll_ = new QTimer(this);
  poll_->setInterval(1000);
  connect(poll_, &QTimer::timeout, this, [this] { poll_status(); });
  QTimer::singleShot(1000, poll_, [timer = poll_] { timer->start(); });
}

void StreamTab::build_header(const QString& title) {
  auto* row = new QHBoxLayout();
  row->setSpacing(theme::SPACING);
  auto* name = new QLabel(title, content());
  name->setProperty("tone", QStringLiteral("title"));
  row->addWidget(name);
  connect_btn_ = new QPushButton(QStringLiteral("Connect"), content());
  connect_btn_->setObjectName(QStringLiteral("connect_btn"));
  widgets::at_least(connect_btn_, 110);
  row->addWidget(connect_btn_);
  // An error status can be long: two lines at most, the rest in its tooltip.
  status_ = widgets::wrap_label(QStringLiteral("Not connected"), "gray70", content(), 0, 2);
  status_->setObjectName(QStringLiteral("connection_status"));
  row->addWidget(status_, 1);
  grid()->addLayout(row, next_row(), 0);
  connect(connect_btn_, &QPushButton::clicked, this,
          [this] { app_._stream_connect_button(provider_); });
}

void StreamTab::build_kind_row(const KindRow& kind, int switch_width) {
  Row row;
  auto* line = new QHBoxLayout();
  line->setSpacing(theme::SPACING);
  row.toggle = new Switch(kind.label, content());
  row.toggle->setObjectName(q("switch_" + kind.kind));
  row.toggle->setFixedWidth(switch_width);
  row.toggle->setChecked(app_.reading_enabled(kind.kind));
  line->addWidget(row.toggle);

  row.wording = new QLineEdit(q(app_.event_template(kind.kind)), content());
  row.wording->setObjectName(q("wording_" + kind.kind));
  row.wording->setMinimumWidth(WORDING_MIN_WIDTH);
  line->addWidget(row.wording, 1);

  row.notify = widgets::names_menu({}, MENU_WIDTH, content());
  row.notify->setObjectName(q("notify_" + kind.kind));
  line->addWidget(row.notify);
  row.media = widgets::names_menu({}, MENU_WIDTH, content());
  row.media->setObjectName(q("media_" + kind.kind));
  line->addWidget(row.media);

  row.test = new QPushButton(QStringLiteral("Test"), content());
  row.test->setObjectName(q("test_" + kind.kind));
  row.test->setProperty("tone", QStringLiteral("neutral"));
  widgets::at_least(row.test, TEST_WIDTH);
  line->addWidget(row.test);
  grid()->addLayout(line, next_row(), 0);

  fill_menu(row.notify, sound_names(), settings::get_text(sounds::notify_setting_key(kind.kind)));
  fill_menu(row.media, media_names(), settings::get_text(media::alert_setting_key(kind.kind)));

  const std::string id = kind.kind;
  // The application object mirrors the switch onto both tabs.
  connect(row.toggle, &Switch::toggled, this,
          [this, id](bool on) { app_.set_reading_enabled(id, on); });
  connect(row.wording, &QLineEdit::editingFinished, this, [this] { save_wordings(); });
  connect(row.notify, &QComboBox::textActivated, this,
          [this, id](const QString& choice) { choose_notify(id, choice); });
  connect(row.media, &QComboBox::textActivated, this,
          [this, id](const QString& choice) { choose_media(id, choice); });
  connect(row.test, &QPushButton::clicked, this, [this, id] {
    save_wordings();
    app_._twitch_test(id, provider_);
  });
  rows_[kind.kind] = row;
}

QLabel* StreamTab::add_note(const QString& text, const char* object_name) {
  auto* note = widgets::wrap_label(text, "gray60", content(), NOTE_WIDTH);
  note->setObjectName(QString::fromLatin1(object_name));
  grid()->addWidget(note, next_row(), 0);
  return note;
}

QWidget* StreamTab::add_flow_row(const std::vector<QWidget*>& items) {
  QWidget* row = widgets::flow_row(items, content());
  grid()->addWidget(row, next_row(), 0);
  return row;
}

QLineEdit* StreamTab::number_entry(int width, const QString& shown,
                                   std::function<QString(const QString&)> clean,
                                   const char* object_name) {
  auto* entry = new QLineEdit(shown, content());
  entry->setObjectName(QString::fromLatin1(object_name));
  entry->setFixedWidth(width);
  entry->setMaxLength(MAX_NUMBER_CHARS);
  connect(entry, &QLineEdit::editingFinished, this,
          [entry, clean = std::move(clean)] { entry->setText(clean(entry->text())); });
  return entry;
}

QLineEdit* StreamTab::max_chars_field() {
  max_chars_ = number_entry(
      52, QString::number(app_.max_len(provider_)),
      [this](const QString& text) {
        const auto typed = parse_int(text.toStdString());
        if (typed) app_.set_max_len(provider_, *typed);
        return QString::number(app_.max_len(provider_));
      },
      "max_chars_entry");
  return max_chars_;
}

QLineEdit* StreamTab::cooldown_field() {
  cooldown_ = number_entry(
      52, QString::number(app_.cooldown_seconds(provider_)),
      [this](const QString& text) {
        const auto typed = parse_int(text.toStdString());
        if (typed) app_.set_cooldown_seconds(provider_, *typed);
        return QString::number(app_.cooldown_seconds(provider_));
      },
      "cooldown_entry");
  return cooldown_;
}

Switch* StreamTab::command_only_field() {
  cmd_only_ = new Switch(QStringLiteral("!tts only"), content());
  cmd_only_->setObjectName(QStringLiteral("cmd_only_switch"));
  cmd_only_->setChecked(app_.chat_cmd_only(provider_));
  connect(cmd_only_, &Switch::toggled, this,
          [this](bool on) { app_.set_chat_cmd_only(provider_, on); });
  return cmd_only_;
}

void StreamTab::add_chat_cleaning() {
  chat_cleaning_ = new ChatCleaningSection(app_, provider_, content());
  // The viewer-voice switches are shared: the other tab shows each change.
  chat_cleaning_->set_on_shared_change([this] {
    if (peer_ && peer_->chat_cleaning_) peer_->chat_cleaning_->show_shared();
  });
  grid()->addWidget(chat_cleaning_, next_row(), 0);
}

void StreamTab::set_open_viewer_voices(std::function<void()> open) {
  if (chat_cleaning_) chat_cleaning_->set_open_viewer_voices(std::move(open));
}

// ---- Lookups ----

Switch* StreamTab::kind_switch(const std::string& kind) const {
  const auto it = rows_.find(kind);
  return it == rows_.end() ? nullptr : it->second.toggle;
}
QLineEdit* StreamTab::wording_entry(const std::string& kind) const {
  const auto it = rows_.find(kind);
  return it == rows_.end() ? nullptr : it->second.wording;
}
QComboBox* StreamTab::notify_menu(const std::string& kind) const {
  const auto it = rows_.find(kind);
  return it == rows_.end() ? nullptr : it->second.notify;
}
QComboBox* StreamTab::media_menu(const std::string& kind) const {
  const auto it = rows_.find(kind);
  return it == rows_.end() ? nullptr : it->second.media;
}
QPushButton* StreamTab::test_button(const std::string& kind) const {
  const auto it = rows_.find(kind);
  return it == rows_.end() ? nullptr : it->second.test;
}

// ---- Shown from elsewhere ----

void StreamTab::show_connect_button(const QString& text, bool enabled) {
  connect_btn_->setText(text);
  connect_btn_->setEnabled(enabled);
}

void StreamTab::show_status(const QString& text) {
  status_->setText(text);
}

void StreamTab::show_kind_enabled(const std::string& kind, bool on) {
  if (Switch* toggle = kind_switch(kind)) {
    const QSignalBlocker block(toggle);
    toggle->setChecked(on);
  }
}

void StreamTab::show_command_only(bool on) {
  if (!cmd_only_) return;
  const QSignalBlocker block(cmd_only_);
  cmd_only_->setChecked(on);
}

void StreamTab::poll_status() {
  if (const auto text = app_._stream_status_text(provider_)) show_status(q(*text));
}

// ---- Wordings ----

void StreamTab::save_wordings() {
  for (auto& [kind, row] : rows_) {
    std::string text = trim(row.wording->text().toStdString());
    // No kind is ever left without wording.
    if (text.empty()) text = default_wording(kind);
    if (row.wording->text() != q(text)) row.wording->setText(q(text));
    app_.set_event_template(kind, text);
    if (peer_) peer_->show_wording(kind, q(text));
  }
}

void StreamTab::show_wording(const std::string& kind, const QString& text) {
  QLineEdit* entry = wording_entry(kind);
  if (entry && entry->text() != text) entry->setText(text);
}

// ---- Notify and media menus ----

void StreamTab::fill_menu(QComboBox* menu, const std::vector<std::string>& names,
                          const std::string& chosen) {
  const QSignalBlocker block(menu);
  menu->clear();
  menu->addItem(QString::fromLatin1(NONE));
  for (const auto& name : names) menu->addItem(q(name));
  widgets::fit_popup(menu);
  show_menu_choice(menu, contains(names, chosen) ? chosen : "");
}

void StreamTab::show_menu_choice(QComboBox* menu, const std::string& name) {
  if (!menu) return;
  const QSignalBlocker block(menu);
  const int index = name.empty() ? 0 : menu->findText(q(name));
  menu->setCurrentIndex(std::max(index, 0));
}

void StreamTab::choose_notify(const std::string& kind, const QString& choice) {
  const std::string name = choice == QLatin1String(NONE) ? "" : choice.toStdString();
  settings::set(sounds::notify_setting_key(kind), name);
  if (peer_) peer_->show_menu_choice(peer_->notify_menu(kind), name);
}

void StreamTab::choose_media(const std::string& kind, const QString& choice) {
  const std::string name = choice == QLatin1String(NONE) ? "" : choice.toStdString();
  settings::set(media::alert_setting_key(kind), name);
  if (peer_) peer_->show_menu_choice(peer_->media_menu(kind), name);
}

void StreamTab::refresh_menus() {
  const auto sounds = sound_names();
  const auto clips = media_names();
  for (auto& [kind, row] : rows_) {
    const std::string notify_key = sounds::notify_setting_key(kind);
    const std::string media_key = media::alert_setting_key(kind);
    const std::string notify = settings::get_text(notify_key);
    const std::string alert = settings::get_text(media_key);
    // A chosen clip that no longer exists is cleared in the settings too.
    if (!notify.empty() && !contains(sounds, notify)) settings::set(notify_key, "");
    if (!alert.empty() && !contains(clips, alert)) settings::set(media_key, "");
    fill_menu(row.notify, sounds, notify);
    fill_menu(row.media, clips, alert);
  }
}

}  // namespace lirra
