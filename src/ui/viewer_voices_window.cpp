#include "ui/viewer_voices_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

#include "library/viewer_voices.h"
#include "ui/branding.h"
#include "ui/elided_label.h"
#include "ui/widgets.h"
#include "ui/window_placement.h"

namespace lirra {

using widgets::curly;
using widgets::q;

namespace {

constexpr int NICK_WIDTH = 120;
constexpr int VOICE_WIDTH = 170;
constexpr int ROW_BUTTON_WIDTH = 70;

// The add row's button and the rows' Remove buttons share one column: as wide as the wider
// label needs at the current font, at least the column's usual width.
int button_column(const QWidget* ref) {
  int width = widgets::scaled(ref, ROW_BUTTON_WIDTH);
  for (const QString& text : {QStringLiteral("Add"), QStringLiteral("Remove")}) {
    QPushButton probe(text);
    probe.setFont(ref->font());
    probe.setProperty("tone", QStringLiteral("gray"));
    probe.ensurePolished();
    width = std::max(width, probe.sizeHint().width());
  }
  return width;
}
constexpr int COLUMN_GAP = 6;
// Room on the right for the list's scroll bar.
constexpr QMargins ROW_MARGINS{2, 0, 8, 0};

// The stored voice of a menu entry rides in its data: "" for the Speak tab's voice.
std::string stored_voice(const QComboBox* menu) {
  return menu->currentData().toString().toStdString();
}

}  // namespace

ViewerVoicesWindow::ViewerVoicesWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("viewer_voices_window"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Viewer voices"));
  branding::apply_window_icon(this);
  resize(600, 460);
  placement::keep_content_size(this, QSize(520, 320));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(14, 12, 14, 10);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(3, 1);

  auto* title = new QLabel(QStringLiteral("A voice and a spoken name per viewer"), this);
  title->setProperty("tone", QStringLiteral("title"));
  grid->addWidget(title, 0, 0);

  auto* hint = widgets::tone_label(
      QStringLiteral("Type the viewer's login (YouTube: their channel id). The spoken name is "
                     "what {user} reads; the voice is one from your library. Viewers without a "
                     "row speak in the voice chosen on the Speak tab."),
      "gray60", this);
  hint->setWordWrap(true);
  grid->addWidget(hint, 1, 0);

  // Its columns line up with the rows of the list below.
  auto* entry_row = new QHBoxLayout();
  entry_row->setContentsMargins(ROW_MARGINS);
  entry_row->setSpacing(COLUMN_GAP);
  login_ = new QLineEdit(this);
  login_->setObjectName(QStringLiteral("login_entry"));
  login_->setPlaceholderText(QStringLiteral("Login"));
  entry_row->addWidget(login_, 1);
  nick_ = new QLineEdit(this);
  nick_->setObjectName(QStringLiteral("nick_entry"));
  nick_->setPlaceholderText(QStringLiteral("Spoken name"));
  nick_->setFixedWidth(widgets::scaled(nick_, NICK_WIDTH));
  entry_row->addWidget(nick_);
  voice_ = voice_menu_for("", this);
  voice_->setObjectName(QStringLiteral("voice_menu"));
  entry_row->addWidget(voice_);
  auto* add = new QPushButton(QStringLiteral("Add"), this);
  add->setObjectName(QStringLiteral("add_btn"));
  add->setFixedWidth(button_column(this));
  entry_row->addWidget(add);
  grid->addLayout(entry_row, 2, 0);
  connect(add, &QPushButton::clicked, this, [this] { add_from_entries(); });
  connect(login_, &QLineEdit::returnPressed, this, [this] { add_from_entries(); });
  connect(nick_, &QLineEdit::returnPressed, this, [this] { add_from_entries(); });

  list_ = new QScrollArea(this);
  list_->setObjectName(QStringLiteral("viewer_list"));
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  widgets::fill(list_->viewport(), widgets::Fill::window);
  grid->addWidget(list_, 3, 0);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("viewer_voices_status"));
  status_->setProperty("tone", QStringLiteral("gray70"));
  status_->setWordWrap(true);
  grid->addWidget(status_, 4, 0);

  refresh();
  QTimer::singleShot(50, this, [this] {
    raise();
    activateWindow();
    login_->setFocus();
  });
}

QComboBox* ViewerVoicesWindow::voice_menu_for(const std::string& stored, QWidget* parent) const {
  auto* menu = widgets::option_menu({}, VOICE_WIDTH, parent);
  menu->setFixedWidth(widgets::scaled(menu, VOICE_WIDTH));
  fill_voice_menu(menu, stored);
  return menu;
}

void ViewerVoicesWindow::fill_voice_menu(QComboBox* menu, const std::string& stored) {
  menu->clear();
  menu->addItem(QString::fromLatin1(TAB_VOICE), QString());
  const auto choices = viewer_voices::voice_choices();
  for (const std::string& name : choices) menu->addItem(q(name), q(name));
  // A voice deleted from the library stays visible, so the streamer sees why it is not used.
  if (!stored.empty() && std::find(choices.begin(), choices.end(), stored) == choices.end()) {
    menu->addItem(QStringLiteral("%1 (missing)").arg(q(stored)), q(stored));
  }
  menu->setCurrentIndex(std::max(menu->findData(q(stored)), 0));
}

void ViewerVoicesWindow::refresh() {
  // The old list may hold the widget whose signal is being handled: delete it later.
  if (QWidget* old = list_->takeWidget()) old->deleteLater();
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("rows"));
  widgets::fill(content, widgets::Fill::window);
  auto* rows = new QGridLayout(content);
  rows->setContentsMargins(ROW_MARGINS.left(), 2, ROW_MARGINS.right(), 2);
  rows->setHorizontalSpacing(COLUMN_GAP);
  rows->setVerticalSpacing(4);
  rows->setColumnStretch(0, 1);

  // The add row's menu follows the library too.
  fill_voice_menu(voice_, stored_voice(voice_));

  const auto entries = viewer_voices::list_entries();
  if (entries.empty()) {
    auto* empty = new QLabel(QStringLiteral("No viewers yet."), content);
    empty->setObjectName(QStringLiteral("empty_line"));
    empty->setProperty("tone", QStringLiteral("gray60"));
    rows->addWidget(empty, 0, 0);
  }
  int row = 0;
  for (const viewer_voices::ViewerEntry& entry : entries) {
    auto* login = new ElidedLabel(q(entry.login), content);
    login->setObjectName(QStringLiteral("viewer_login"));
    rows->addWidget(login, row, 0);

    auto* nick = new QLineEdit(q(entry.nick), content);
    nick->setObjectName(QStringLiteral("viewer_nick"));
    nick->setPlaceholderText(QStringLiteral("Spoken name"));
    nick->setFixedWidth(widgets::scaled(nick, NICK_WIDTH));
    rows->addWidget(nick, row, 1);
    auto* voice = voice_menu_for(entry.voice, content);
    voice->setObjectName(QStringLiteral("viewer_voice"));
    rows->addWidget(voice, row, 2);
    auto* remove_btn = new QPushButton(QStringLiteral("Remove"), content);
    remove_btn->setProperty("tone", QStringLiteral("gray"));
    remove_btn->setFixedWidth(button_column(content));
    rows->addWidget(remove_btn, row, 3);

    const std::string key = entry.login;
    connect(nick, &QLineEdit::editingFinished, this, [this, key, nick] {
      if (nick->isModified()) rename(key, nick->text());
    });
    connect(voice, &QComboBox::activated, this,
            [this, key, voice] { choose_voice(key, voice->currentData().toString()); });
    connect(remove_btn, &QPushButton::clicked, this, [this, key] { remove(key); });
    ++row;
  }
  rows->setRowStretch(std::max(row, 1), 1);
  list_->setWidget(content);
  placement::fit_list_width(list_);
}

void ViewerVoicesWindow::add_from_entries() {
  const std::string key = viewer_voices::normal_key(login_->text().toStdString());
  if (key.empty()) {
    status_->setText(QStringLiteral("Type the viewer's login first."));
    return;
  }
  const std::string nick = nick_->text().toStdString();
  const std::string voice = stored_voice(voice_);
  if (nick.empty() && voice.empty()) {
    status_->setText(QStringLiteral("Choose a voice or type a spoken name for %1.").arg(q(key)));
    return;
  }
  if (!saved([&] {
        if (!voice.empty()) viewer_voices::set_voice(key, voice);
        if (!nick.empty()) viewer_voices::set_nick(key, nick);
      })) {
    return;
  }
  login_->clear();
  nick_->clear();
  refresh();
  status_->setText(QStringLiteral("Saved %1.").arg(curly(key)));
}

void ViewerVoicesWindow::choose_voice(const std::string& login, const QString& choice) {
  if (!saved([&] { viewer_voices::set_voice(login, choice.toStdString()); })) return;
  refresh();
  status_->setText(choice.isEmpty()
                       ? QStringLiteral("%1 speaks in the Speak tab's voice.").arg(curly(login))
                       : QStringLiteral("%1 speaks as %2.").arg(curly(login), choice));
}

void ViewerVoicesWindow::rename(const std::string& login, const QString& nick) {
  if (!saved([&] { viewer_voices::set_nick(login, nick.toStdString()); })) return;
  refresh();
  status_->setText(QStringLiteral("Saved the spoken name of %1.").arg(curly(login)));
}

void ViewerVoicesWindow::remove(const std::string& login) {
  if (!saved([&] { viewer_voices::clear(login); })) return;
  refresh();
  status_->setText(QStringLiteral("Removed %1.").arg(curly(login)));
}

bool ViewerVoicesWindow::saved(const std::function<void()>& change) {
  try {
    change();
    return true;
  } catch (const std::exception& e) {
    status_->setText(QStringLiteral("Could not save the viewer voices: %1").arg(q(e.what())));
    return false;
  }
}

}  // namespace lirra
