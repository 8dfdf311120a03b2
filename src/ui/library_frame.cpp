#include "ui/library_frame.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/text.h"
#include "base/threads.h"
#include "library/media.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/theme.h"
#include "ui/transcript_dialog.h"
#include "ui/ui_post.h"
#include "ui/widgets.h"
#include "ui/window_placement.h"
#include "ui/wrap_label.h"

namespace lirra {

namespace library_ui {

std::string dur_label(double seconds) {
  return format_shortest(seconds) + "s";
}

std::string default_name(const std::filesystem::path& file, size_t max_chars,
                         const std::string& fallback) {
  std::string stem = file.stem().string();
  if (max_chars > 0 && char_count(stem) > max_chars) {
    // Cut on a character boundary: drop the tail's code points.
    stem = stem.substr(0, stem.size() - last_chars(stem, char_count(stem) - max_chars).size());
  }
  return stem.empty() ? fallback : stem;
}

}  // namespace library_ui

namespace {

using namespace library_ui;

const std::vector<FileType> AUDIO_TYPES = {
    {QStringLiteral("Audio"), QStringLiteral("*.wav *.mp3 *.m4a *.aac *.flac *.ogg *.opus *.wma")},
    {QStringLiteral("All files"), QStringLiteral("*")},
};
const std::vector<FileType> MEDIA_TYPES = {
    {QStringLiteral("GIF / video"), QStringLiteral("*.gif *.apng *.webp *.png *.mp4 *.webm")},
    {QStringLiteral("All files"), QStringLiteral("*")},
};

constexpr const char* EMPTY_VOICES = "No saved voices yet. Add a short, clean clip to clone.";
constexpr const char* EMPTY_SOUNDS =
    "No sounds yet. Add a clip to use in a reward, a bits alert, or as an event notification "
    "sound.";
constexpr const char* EMPTY_MEDIA =
    "No media alerts yet. Add a gif or video to show in the overlay on a reward, a Bits alert, "
    "or a follow/sub/cheer.";

using widgets::curly;
using widgets::gray_button;
using widgets::q;

}  // namespace

LibraryFrame::LibraryFrame(LibraryCallbacks callbacks, std::shared_ptr<Dialogs> dialogs,
                           QWidget* parent)
    : QWidget(parent), cb_(std::move(callbacks)), dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("library_frame"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);
  voices_ = make_section(0, QStringLiteral("Voices"), QStringLiteral("+ Add voice\u2026"),
                         QStringLiteral("voices"), [this] { add_voice(); });
  sounds_ = make_section(1, QStringLiteral("Sounds"), QStringLiteral("+ Add sound\u2026"),
                         QStringLiteral("sounds"), [this] { add_sound(); });
  media_ = make_section(2, QStringLiteral("Media alerts (gif / video)"),
                        QStringLiteral("+ Add gif / video\u2026"), QStringLiteral("media"),
                        [this] { add_media(); });
  for (int row = 0; row < 3; ++row) grid->setRowStretch(row, 1);

  status_ = widgets::wrap_label(QString(), "gray70", this, 0, 2);
  status_->setObjectName(QStringLiteral("library_status"));
  status_->setContentsMargins(14, 2, 12, 8);
  grid->addWidget(status_, 3, 0);

  rebuild_voices();
  rebuild_sounds();
  rebuild_media();
  fit_lists();
}

LibraryFrame::~LibraryFrame() = default;

LibraryFrame::Section LibraryFrame::make_section(int row, const QString& title,
                                                 const QString& add_text,
                                                 const QString& object_name,
                                                 std::function<void()> on_add) {
  auto* frame = new QFrame(this);
  frame->setProperty("card", QStringLiteral("nested"));
  frame->setObjectName(object_name + QStringLiteral("_section"));
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(10, 8, 10, 8);
  box->setSpacing(6);

  auto* head = new QHBoxLayout();
  head->setSpacing(theme::SPACING);
  auto* title_label = new ElidedLabel(title, frame);
  title_label->setProperty("tone", QStringLiteral("title"));
  head->addWidget(title_label, 1);
  auto* add = new QPushButton(add_text, frame);
  add->setObjectName(QStringLiteral("add_") + object_name);
  widgets::at_least(add, 110);
  connect(add, &QPushButton::clicked, this, [on_add = std::move(on_add)] { on_add(); });
  head->addWidget(add);
  box->addLayout(head);

  Section section;
  section.scroll = new QScrollArea(frame);
  section.scroll->setObjectName(object_name + QStringLiteral("_list"));
  section.scroll->setWidgetResizable(true);
  section.scroll->setFrameShape(QFrame::NoFrame);
  section.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  widgets::fill(section.scroll->viewport(), widgets::Fill::raised);
  box->addWidget(section.scroll, 1);

  // Sideways 12; 12 above the first section, 6 above the others, 6 below.
  auto* holder = new QVBoxLayout();
  holder->setContentsMargins(12, row == 0 ? 12 : 6, 12, 6);
  holder->addWidget(frame);
  qobject_cast<QGridLayout*>(layout())->addLayout(holder, row, 0);
  reset_section(section);
  return section;
}

QGridLayout* LibraryFrame::reset_section(Section& section) {
  // Replace the whole list widget; the old one may be the sender of the signal being handled,
  // so it is deleted later rather than now.
  if (QWidget* old = section.scroll->takeWidget()) old->deleteLater();
  section.content = new QWidget();
  section.content->setObjectName(QStringLiteral("rows"));
  widgets::fill(section.content, widgets::Fill::raised);
  section.grid = new QGridLayout(section.content);
  section.grid->setContentsMargins(2, 2, 6, 2);
  section.grid->setHorizontalSpacing(6);
  section.grid->setVerticalSpacing(4);
  section.grid->setColumnStretch(0, 1);
  section.scroll->setWidget(section.content);
  return section.grid;
}

void LibraryFrame::fit_lists() {
  for (const Section* section : {&voices_, &sounds_, &media_}) {
    placement::fit_list_width(section->scroll);
  }
}

void LibraryFrame::show_empty(QGridLayout* grid, const char* text) {
  auto* label = widgets::wrap_label(QString::fromUtf8(text), "gray60", grid->parentWidget());
  label->setObjectName(QStringLiteral("empty_line"));
  grid->addWidget(label, 0, 0);
  grid->setRowStretch(1, 1);
}

// ---- Lists ----

void LibraryFrame::rebuild_voices() {
  QGridLayout* grid = reset_section(voices_);
  std::vector<std::string> names;
  try {
    names = cb_.list_voices();
  } catch (...) {
  }
  if (names.empty()) return show_empty(grid, EMPTY_VOICES);
  int row = 0;
  for (const auto& name : names) {
    double gain = 1.0;
    try {
      gain = cb_.voice_volume(name);
    } catch (...) {
    }
    add_gain_row(grid, row++, name, "voice", gain);
  }
  grid->setRowStretch(row, 1);
}

void LibraryFrame::rebuild_sounds() {
  QGridLayout* grid = reset_section(sounds_);
  std::vector<std::string> names;
  try {
    names = cb_.list_sounds();
  } catch (...) {
  }
  if (names.empty()) return show_empty(grid, EMPTY_SOUNDS);
  int row = 0;
  for (const auto& name : names) {
    double gain = 1.0;
    try {
      gain = cb_.sound_volume(name);
    } catch (...) {
    }
    add_gain_row(grid, row++, name, "sound", gain);
  }
  grid->setRowStretch(row, 1);
}

void LibraryFrame::rebuild_media() {
  QGridLayout* grid = reset_section(media_);
  std::vector<MediaItem> items;
  std::vector<std::string> sounds;
  try {
    items = cb_.list_media();
    sounds = cb_.list_sounds();
  } catch (...) {
  }
  if (items.empty()) return show_empty(grid, EMPTY_MEDIA);
  int row = 0;
  for (const auto& item : items) add_media_row(grid, row++, item, sounds);
  grid->setRowStretch(row, 1);
}

void LibraryFrame::add_gain_row(QGridLayout* grid, int row, const std::string& name,
                                const char* kind, double gain) {
  QWidget* parent = grid->parentWidget();
  // A long name gives way to the row's controls: elided in the middle, whole in the tooltip.
  auto* label = new ElidedLabel(q(name), parent);
  label->setObjectName(QStringLiteral("item_name"));
  grid->addWidget(label, row, 0, Qt::AlignVCenter);

  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(QStringLiteral("gain"));
  slider->setRange(0, 200);
  slider->setSingleStep(5);
  slider->setPageStep(5);
  slider->setFixedWidth(92);
  slider->setValue(static_cast<int>(std::lround(std::clamp(gain, 0.0, 2.0) * 100)));
  grid->addWidget(slider, row, 1);

  auto* pct = new QLabel(QStringLiteral("%1%").arg(slider->value()), parent);
  pct->setObjectName(QStringLiteral("gain_pct"));
  // Room for the widest reading, so the row does not shift while the slider moves.
  widgets::at_least(pct,
                    std::max(38, pct->fontMetrics().horizontalAdvance(QStringLiteral("200%"))));
  grid->addWidget(pct, row, 2);

  // 40 steps of 5 %: a drag snaps to the step and the label follows it live.
  connect(slider, &QSlider::valueChanged, pct, [slider, pct](int value) {
    const int snapped = static_cast<int>(std::lround(value / 5.0)) * 5;
    if (snapped != value) return slider->setValue(snapped);
    pct->setText(QStringLiteral("%1%").arg(value));
  });
  // The gain is stored when the drag ends, not on every step. A change without a drag (keys,
  // wheel, a click on the track) is stored at once, since no release will follow.
  const std::string kind_text = kind;
  connect(slider, &QSlider::sliderReleased, this, [this, slider, kind_text, name] {
    store_gain(kind_text.c_str(), name, slider->value());
  });
  connect(slider, &QSlider::valueChanged, this, [this, slider, kind_text, name](int value) {
    if (!slider->isSliderDown() && value % 5 == 0) store_gain(kind_text.c_str(), name, value);
  });

  int column = 3;
  if (kind_text == "voice") {
    auto* transcript = gray_button(QStringLiteral("Edit transcript"), 104, parent);
    transcript->setObjectName(QStringLiteral("transcript_btn"));
    connect(transcript, &QPushButton::clicked, this, [this, name] { edit_transcript(name); });
    grid->addWidget(transcript, row, column++);
  }

  auto* test = gray_button(QStringLiteral("Test"), 52, parent);
  test->setObjectName(QStringLiteral("test_btn"));
  connect(test, &QPushButton::clicked, this, [this, kind_text, name] {
    try {
      if (cb_.test_action) cb_.test_action(kind_text + ":" + name);
    } catch (const std::exception& e) {
      set_status(QString::fromUtf8(e.what()));
    }
  });
  grid->addWidget(test, row, column++);

  auto* remove_button = gray_button(QStringLiteral("Remove"), 64, parent);
  remove_button->setObjectName(QStringLiteral("remove_btn"));
  connect(remove_button, &QPushButton::clicked, this,
          [this, kind_text, name] { remove(kind_text.c_str(), name); });
  grid->addWidget(remove_button, row, column);
}

void LibraryFrame::edit_transcript(const std::string& name) {
  std::string current;
  try {
    if (cb_.voice_transcript) current = cb_.voice_transcript(name);
  } catch (const std::exception& e) {
    return set_status(QString::fromUtf8(e.what()));
  }
  auto* dialog = new TranscriptDialog(q(name), q(current), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog, name] {
    try {
      if (cb_.set_voice_transcript) cb_.set_voice_transcript(name, dialog->text().toStdString());
    } catch (const std::exception& e) {
      return set_status(QStringLiteral("Couldn't save the transcript: %1").arg(q(e.what())));
    }
    set_status(QStringLiteral("Saved the transcript of %1.").arg(curly(name)));
  });
  dialog->open();
}

void LibraryFrame::add_media_row(QGridLayout* grid, int row, const MediaItem& item,
                                 const std::vector<std::string>& sounds) {
  // Two lines: the kind and the name across the list, then the controls, which reflow when the
  // list is narrow. A name therefore always has the width of the list to show itself.
  auto* record = new QWidget(grid->parentWidget());
  record->setObjectName(QStringLiteral("media_row"));
  auto* lines = new QVBoxLayout(record);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(4);
  const std::string name = item.name;
  const bool video = item.kind == "video";

  auto* head = new QHBoxLayout();
  head->setSpacing(6);
  auto* mark =
      new QLabel(video ? QStringLiteral("\U0001F39E") : QStringLiteral("\U0001F5BC"), record);
  mark->setObjectName(QStringLiteral("kind_mark"));
  mark->setProperty("tone", QStringLiteral("gray60"));
  widgets::at_least(mark, 20);
  mark->setToolTip(video ? QStringLiteral("video") : QStringLiteral("image"));
  head->addWidget(mark);
  auto* label = new ElidedLabel(q(name), record);
  label->setObjectName(QStringLiteral("item_name"));
  head->addWidget(label, 1);
  lines->addLayout(head);

  QStringList positions;
  for (const auto p : media::POSITIONS) positions << QString::fromLatin1(p.data(), p.size());
  auto* position = widgets::option_menu(positions, 112, record, true);
  position->setObjectName(QStringLiteral("position"));
  position->setCurrentText(q(item.position));
  connect(position, &QComboBox::textActivated, this, [this, name](const QString& text) {
    media_setting([&] { cb_.set_media_position(name, text.toStdString()); });
  });

  QStringList sizes;
  for (int s = 5; s <= 100; s += 5) sizes << QStringLiteral("%1%").arg(s);
  const QString size_text = QStringLiteral("%1%").arg(item.size);
  if (!sizes.contains(size_text)) sizes << size_text;  // an odd stored size still shows
  auto* size = widgets::option_menu(sizes, 68, record, true);
  size->setObjectName(QStringLiteral("size"));
  size->setCurrentText(size_text);
  connect(size, &QComboBox::textActivated, this, [this, name](QString text) {
    text.remove('%');
    media_setting([&] { cb_.set_media_size(name, text.toInt()); });
  });

  QStringList durations;
  if (video) durations << QString::fromUtf8(AUTO_DUR);
  for (const double d : DURATIONS) durations << q(dur_label(d));
  auto* duration = widgets::option_menu(durations, 100, record, true);
  duration->setObjectName(QStringLiteral("duration"));
  duration->setEditable(true);
  duration->setInsertPolicy(QComboBox::NoInsert);
  duration->lineEdit()->setMaxLength(32);
  duration->setEditText(item.duration <= 0 ? QString::fromUtf8(AUTO_DUR)
                                           : q(dur_label(item.duration)));
  duration->lineEdit()->setCursorPosition(0);  // show the start of a long text
  connect(duration, &QComboBox::textActivated, this,
          [this, name](const QString& text) { apply_duration(name, text); });
  connect(duration->lineEdit(), &QLineEdit::returnPressed, this,
          [this, name, duration] { apply_duration(name, duration->currentText()); });

  QStringList sound_names{QString::fromUtf8(NO_SOUND)};
  for (const auto& s : sounds) sound_names << q(s);
  // Long sound names are elided in the closed menu; the open list shows them whole.
  auto* sound = widgets::names_menu(sound_names, 108, record);
  sound->setObjectName(QStringLiteral("sound"));
  const bool known = std::find(sounds.begin(), sounds.end(), item.sound) != sounds.end();
  sound->setCurrentText(known && !item.sound.empty() ? q(item.sound) : QString::fromUtf8(NO_SOUND));
  connect(sound, &QComboBox::activated, this, [this, name, sound](int index) {
    const std::string choice = index == 0 ? std::string() : sound->itemText(index).toStdString();
    media_setting([&] { cb_.set_media_sound(name, choice); });
  });

  auto* test = gray_button(QStringLiteral("Test"), 48, record);
  test->setObjectName(QStringLiteral("test_btn"));
  connect(test, &QPushButton::clicked, this, [this, name] {
    try {
      if (cb_.test_action) cb_.test_action("media:" + name);
    } catch (const std::exception& e) {
      set_status(QString::fromUtf8(e.what()));
    }
  });

  auto* remove_button = gray_button(QStringLiteral("Remove"), 64, record);
  remove_button->setObjectName(QStringLiteral("remove_btn"));
  connect(remove_button, &QPushButton::clicked, this, [this, name] { remove("media", name); });

  lines->addWidget(
      widgets::flow_row({position, size, duration, sound, test, remove_button}, record, 6));
  grid->addWidget(record, row, 0, 1, -1);
}

// ---- Actions ----

void LibraryFrame::add_voice() {
  const auto path = dialogs_->open_file(
      this, QStringLiteral("Choose a voice sample to clone (a few clean seconds is enough)"),
      AUDIO_TYPES);
  if (!path) return;
  // Cancel adds nothing; an empty name takes the default.
  const auto answer =
      dialogs_->ask_text(this, QStringLiteral("Name this voice"), QStringLiteral("Voice name:"));
  if (!answer) return;
  const std::string typed = trim(answer->toStdString());
  const std::string name = typed.empty() ? default_name(*path, DEFAULT_NAME_CHARS, "Voice") : typed;
  set_status(QStringLiteral("Adding voice %1 (copying + processing)\u2026").arg(curly(name)));
  // Copying and preparing the clip is slow: it runs on a worker; the rest of the tab stays usable.
  const QPointer<QObject> guard(this);
  auto add = cb_.add_voice;
  const std::filesystem::path src = *path;
  start_daemon("lirra-add-voice", [guard, add, name, src, this] {
    std::string error;
    try {
      add(name, src);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown error";
    }
    post_guarded(guard, [this, name, error] {
      if (!error.empty()) return set_status(QStringLiteral("Add voice failed: %1").arg(q(error)));
      changed();
      set_status(
          QStringLiteral("Added %1. Your original file can be deleted now.").arg(curly(name)));
    });
  });
}

void LibraryFrame::add_sound() {
  const auto path = dialogs_->open_file(this, QStringLiteral("Choose a sound clip"), AUDIO_TYPES);
  if (!path) return;
  const std::string name = path->stem().string();
  try {
    cb_.add_sound(name, *path);
  } catch (const std::exception& e) {
    return set_status(QStringLiteral("Couldn't add sound: %1").arg(QString::fromUtf8(e.what())));
  }
  changed();
  set_status(QStringLiteral("Added sound %1.").arg(curly(name)));
}

void LibraryFrame::add_media() {
  const auto path = dialogs_->open_file(this, QStringLiteral("Choose a gif or video"), MEDIA_TYPES);
  if (!path) return;
  // Cancel adds nothing; an empty name takes the default.
  const auto answer = dialogs_->ask_text(this, QStringLiteral("Name this media alert"),
                                         QStringLiteral("Alert name:"));
  if (!answer) return;
  const std::string typed = trim(answer->toStdString());
  const std::string name = typed.empty() ? default_name(*path, DEFAULT_NAME_CHARS, "Alert") : typed;
  try {
    cb_.add_media(name, *path);
  } catch (const std::exception& e) {
    return set_status(
        QStringLiteral("Couldn't add that file: %1").arg(QString::fromUtf8(e.what())));
  }
  changed();
  set_status(QStringLiteral("Added media alert %1.").arg(curly(name)));
}

void LibraryFrame::remove(const char* kind, const std::string& name) {
  const std::string k = kind;
  try {
    if (k == "voice") cb_.remove_voice(name);
    if (k == "sound") cb_.remove_sound(name);
    if (k == "media") cb_.remove_media(name);
  } catch (const std::exception& e) {
    return set_status(QStringLiteral("Couldn't remove %1: %2")
                          .arg(QString::fromLatin1(kind), QString::fromUtf8(e.what())));
  }
  changed();
  const QString what = k == "media" ? QStringLiteral("media alert") : QString::fromLatin1(kind);
  set_status(QStringLiteral("Removed %1 %2.").arg(what, curly(name)));
}

void LibraryFrame::store_gain(const char* kind, const std::string& name, int percent) {
  const double gain = percent / 100.0;
  try {
    if (std::string(kind) == "voice") {
      cb_.set_voice_volume(name, gain);
    } else {
      cb_.set_sound_volume(name, gain);
    }
  } catch (const std::exception& e) {
    return set_status(QString::fromUtf8(e.what()));
  }
  set_status(QStringLiteral("%1 volume: %2%").arg(curly(name)).arg(percent));
}

void LibraryFrame::apply_duration(const std::string& name, const QString& text) {
  const auto seconds = media::parse_duration(text.toStdString());
  if (!seconds) {
    set_status(QStringLiteral("Duration: type a number of seconds, or pick Auto."));
    return;
  }
  media_setting([&] { cb_.set_media_duration(name, *seconds); });
}

// A per-item change: store it and show the media list again; nothing appeared or disappeared,
// so the rest of the window is not told.
void LibraryFrame::media_setting(const std::function<void()>& change) {
  try {
    change();
  } catch (const std::exception& e) {
    set_status(QString::fromUtf8(e.what()));
  }
  rebuild_media();
  fit_lists();
}

void LibraryFrame::changed() {
  rebuild_voices();
  rebuild_sounds();
  rebuild_media();
  fit_lists();
  try {
    if (cb_.on_change) cb_.on_change();
  } catch (...) {
    // A failing listener must not stop the tab.
  }
}

void LibraryFrame::set_status(const QString& text) {
  status_->setText(text);
}

}  // namespace lirra
