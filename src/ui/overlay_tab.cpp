#include "ui/overlay_tab.h"

#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

#include "ui/dialogs.h"
#include "ui/segmented_button.h"
#include "ui/switch_button.h"
#include "ui/widgets.h"

namespace lirra {

using widgets::q;
using widgets::tone_label;

namespace {

constexpr const char* OFF_TEXT = "Off. Enable to show a karaoke caption in OBS.";

std::string text_of(const Json& style, const char* key) {
  const auto it = style.find(key);
  return it != style.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "middle" -> "Middle"
QString capitalized(const std::string& value) {
  QString text = q(value);
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

void fill_colour_button(QPushButton* button, const std::string& colour) {
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: #101010; }").arg(q(colour)));
}

}  // namespace

OverlayTab::OverlayTab(const Model& model, Handlers handlers, std::shared_ptr<Dialogs> dialogs,
                       QWidget* parent)
    : QWidget(parent), handlers_(std::move(handlers)), dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("overlay_tab"));
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(12, 10, 12, 10);
  grid_->setHorizontalSpacing(10);
  grid_->setVerticalSpacing(8);
  grid_->setColumnStretch(4, 1);
  const Json& style = model.style;
  const auto current = [&](const char* key) { return text_of(style, key); };

  // Row 0: the switch, the address and its buttons.
  grid_->addWidget(tone_label(QStringLiteral("Overlay"), "title", this), 0, 0);
  enable_ = new Switch(QStringLiteral("Enable (OBS)"), this);
  enable_->setChecked(model.live);
  connect(enable_, &Switch::toggled, this, [this](bool on) { on_toggle(on); });
  grid_->addWidget(enable_, 0, 1);
  address_ = tone_label(QString(), "gray70", this);
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid_->addWidget(address_, 0, 2);
  copy_ = widgets::gray_button(QStringLiteral("Copy URL"), 80, this);
  connect(copy_, &QPushButton::clicked, this, [this] { copy_url(); });
  grid_->addWidget(copy_, 0, 3);
  preview_ = widgets::gray_button(QStringLiteral("Preview"), 80, this);
  connect(preview_, &QPushButton::clicked, this, [this] { preview(); });
  grid_->addWidget(preview_, 0, 4, Qt::AlignLeft);
  refresh_address(model.live);

  grid_->addWidget(heading(QStringLiteral("Output")), 1, 0, 1, 5);
  grid_->addWidget(new QLabel(QStringLiteral("Play on"), this), 2, 0);
  auto* play_on = new SegmentedButton(
      {QStringLiteral("App"), QStringLiteral("Overlay"), QStringLiteral("Both")}, this);
  play_on->set_value(capitalized(model.audio_output));
  play_on->on_choice([this](const QString& value) {
    if (handlers_.audio_output) handlers_.audio_output(value.toLower().toStdString());
  });
  play_on->setObjectName(QStringLiteral("play_on"));
  grid_->addWidget(play_on, 2, 1, 1, 3, Qt::AlignLeft);

  grid_->addWidget(heading(QStringLiteral("Appearance")), 3, 0, 1, 5);
  choice(4, QStringLiteral("Position"), "position",
         {QStringLiteral("Top"), QStringLiteral("Middle"), QStringLiteral("Bottom")},
         current("position"));
  choice(5, QStringLiteral("Align"), "text_align",
         {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")},
         current("text_align"));
  choice(6, QStringLiteral("Size"), "font_size",
         {QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")},
         current("font_size"));
  auto* px = entry(7, QStringLiteral("Custom size (px)"), "font_px", current("font_px"), {}, true);
  px->setPlaceholderText(QStringLiteral("blank = auto"));

  grid_->addWidget(new QLabel(QStringLiteral("Font"), this), 8, 0);
  QStringList fonts;
  for (const char* font : FONTS) fonts << QString::fromLatin1(font);
  auto* font_menu = widgets::option_menu(fonts, 180, this, true);
  const QString font = q(current("font_family"));
  if (font_menu->findText(font) < 0) font_menu->addItem(font);
  font_menu->setCurrentText(font);
  connect(font_menu, &QComboBox::textActivated, this,
          [this](const QString& name) { apply("font_family", name.toStdString()); });
  controls_["font_family"] = font_menu;
  grid_->addWidget(font_menu, 8, 1, 1, 2, Qt::AlignLeft);

  grid_->addWidget(new QLabel(QStringLiteral("Boldness"), this), 9, 0);
  QStringList weights;
  QString weight_shown = QStringLiteral("Extra bold");
  for (const auto& [name, number] : WEIGHTS) {
    weights << QString::fromLatin1(name);
    if (current("font_weight") == number) weight_shown = QString::fromLatin1(name);
  }
  auto* weight_menu = widgets::option_menu(weights, 140, this);
  weight_menu->setCurrentText(weight_shown);
  connect(weight_menu, &QComboBox::textActivated, this, [this](const QString& name) {
    for (const auto& [label, number] : WEIGHTS) {
      if (name == QString::fromLatin1(label)) apply("font_weight", number);
    }
  });
  controls_["font_weight"] = weight_menu;
  grid_->addWidget(weight_menu, 9, 1, Qt::AlignLeft);
  grid_->addWidget(toggle_switch(QStringLiteral("UPPERCASE"), "uppercase", current("uppercase")), 9,
                   2);

  grid_->addWidget(new QLabel(QStringLiteral("Colors"), this), 10, 0);
  grid_->addWidget(colour_button(QStringLiteral("Text"), QStringLiteral("Caption text color"),
                                 "text_color", current("text_color")),
                   10, 1);
  grid_->addWidget(
      colour_button(QStringLiteral("Highlight"), QStringLiteral("Highlighted-word color"),
                    "highlight_color", current("highlight_color")),
      10, 2);

  grid_->addWidget(heading(QStringLiteral("Background & outline")), 11, 0, 1, 5);
  grid_->addWidget(
      toggle_switch(QStringLiteral("Background panel"), "bg_enabled", current("bg_enabled")), 12, 0,
      1, 2);
  grid_->addWidget(colour_button(QStringLiteral("Panel"), QStringLiteral("Background panel color"),
                                 "bg_color", current("bg_color")),
                   12, 2);
  slider(13, QStringLiteral("Panel opacity"), "bg_opacity", 0, 100, QStringLiteral("%"),
         current("bg_opacity"));
  slider(14, QStringLiteral("Outline"), "outline_width", 0, 8, QStringLiteral("px"),
         current("outline_width"));
  grid_->addWidget(colour_button(QStringLiteral("Outline"), QStringLiteral("Text outline color"),
                                 "outline_color", current("outline_color")),
                   14, 4, Qt::AlignLeft);

  grid_->addWidget(heading(QStringLiteral("Animation & layout")), 15, 0, 1, 5);
  choice(16, QStringLiteral("Rows"), "rows",
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}, current("rows"));
  grid_->addWidget(
      toggle_switch(QStringLiteral("Word pop"), "highlight_pop", current("highlight_pop")), 16, 3);
  choice(17, QStringLiteral("Reveal"), "reveal",
         {QStringLiteral("Karaoke"), QStringLiteral("Typewriter"), QStringLiteral("All")},
         current("reveal"));
  slider(18, QStringLiteral("Max width"), "max_width", 40, 100, QStringLiteral("%"),
         current("max_width"));
  entry(19, QStringLiteral("Stay time (s)"), "hold_seconds", current("hold_seconds"),
        QStringLiteral("shortest time a caption stays up"), false);
  entry(20, QStringLiteral("Extra time (s)"), "tail_seconds", current("tail_seconds"),
        QStringLiteral("held on after the words finish"), false);
  entry(21, QStringLiteral("Fade (s)"), "fade_seconds", current("fade_seconds"),
        QStringLiteral("fade in / out speed"), false);

  grid_->addWidget(heading(QStringLiteral("Twitch events")), 22, 0, 1, 5);
  grid_->addWidget(
      toggle_switch(QStringLiteral("Colour-code by event"), "kind_colors", current("kind_colors")),
      23, 0, 1, 2);
  grid_->addWidget(
      toggle_switch(QStringLiteral("Show speaker name"), "show_label", current("show_label")), 23,
      2, 1, 2);
}

QWidget* OverlayTab::control(const std::string& key) const {
  const auto it = controls_.find(key);
  return it == controls_.end() ? nullptr : it->second;
}

void OverlayTab::on_toggle(bool on) {
  const bool live = handlers_.toggle ? handlers_.toggle(on) : false;
  if (enable_->isChecked() != live) {
    const QSignalBlocker quiet(enable_);
    enable_->setChecked(live);
  }
  refresh_address(live);
}

void OverlayTab::refresh_address(bool live) {
  const QString url = handlers_.url ? q(handlers_.url()) : QString();
  address_->setText(live ? QStringLiteral("OBS Browser Source URL:  %1").arg(url)
                         : QString::fromLatin1(OFF_TEXT));
  copy_->setEnabled(live);
  preview_->setEnabled(live);
}

void OverlayTab::copy_url() {
  if (!handlers_.url) return;
  const std::string url = handlers_.url();
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(q(url));
  if (handlers_.status) handlers_.status("Overlay URL copied: " + url);
}

void OverlayTab::preview() {
  if (handlers_.url) dialogs_->open_url(handlers_.url());
}

std::string OverlayTab::apply(const std::string& key, const std::string& value) {
  return handlers_.apply ? handlers_.apply(key, value) : value;
}

QLabel* OverlayTab::heading(const QString& text) {
  auto* label = tone_label(text, "gray60", this);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

SegmentedButton* OverlayTab::choice(int row, const QString& caption, const std::string& key,
                                    const QStringList& values, const std::string& current) {
  grid_->addWidget(new QLabel(caption, this), row, 0);
  auto* segments = new SegmentedButton(values, this);
  segments->set_value(capitalized(current));
  segments->on_choice(
      [this, key](const QString& value) { apply(key, value.toLower().toStdString()); });
  controls_[key] = segments;
  grid_->addWidget(segments, row, 1, 1, 2, Qt::AlignLeft);
  return segments;
}

Switch* OverlayTab::toggle_switch(const QString& text, const std::string& key,
                                  const std::string& current) {
  auto* control = new Switch(text, this);
  control->setChecked(current == "on");
  connect(control, &Switch::toggled, this, [this, key](bool on) { apply(key, on ? "on" : "off"); });
  controls_[key] = control;
  return control;
}

QPushButton* OverlayTab::colour_button(const QString& text, const QString& title,
                                       const std::string& key, const std::string& current) {
  auto* button = new QPushButton(text, this);
  button->setMinimumWidth(90);
  fill_colour_button(button, current);
  button->setProperty("colour", q(current));
  connect(button, &QPushButton::clicked, this, [this, button, title, key] {
    const auto chosen = dialogs_->choose_color(this, title, button->property("colour").toString());
    if (!chosen) return;
    const std::string kept = apply(key, chosen->toStdString());
    button->setProperty("colour", q(kept));
    fill_colour_button(button, kept);
  });
  controls_[key] = button;
  return button;
}

QSlider* OverlayTab::slider(int row, const QString& caption, const std::string& key, int low,
                            int high, const QString& unit, const std::string& current) {
  grid_->addWidget(new QLabel(caption, this), row, 0);
  auto* control = new QSlider(Qt::Horizontal, this);
  control->setRange(low, high);
  control->setSingleStep(1);
  control->setPageStep(1);
  control->setMinimumWidth(160);
  control->setValue(std::clamp(QString::fromStdString(current).toInt(), low, high));
  auto* readout = new QLabel(QString::number(control->value()) + unit, this);
  readout->setObjectName(QString::fromStdString(key) + "_readout");
  connect(control, &QSlider::valueChanged, this, [this, key, readout, unit](int value) {
    readout->setText(QString::number(value) + unit);
    apply(key, std::to_string(value));
  });
  controls_[key] = control;
  grid_->addWidget(control, row, 1, 1, 2);
  grid_->addWidget(readout, row, 3, Qt::AlignLeft);
  return control;
}

QLineEdit* OverlayTab::entry(int row, const QString& caption, const std::string& key,
                             const std::string& current, const QString& note, bool blank_for_zero) {
  grid_->addWidget(new QLabel(caption, this), row, 0);
  auto* field = new QLineEdit(this);
  field->setMaximumWidth(90);
  const auto shown = [blank_for_zero](const std::string& value) {
    return blank_for_zero && (value == "0" || value == "0.0") ? QString() : q(value);
  };
  field->setText(shown(current));
  connect(field, &QLineEdit::editingFinished, this, [this, field, key, shown] {
    field->setText(shown(apply(key, field->text().trimmed().toStdString())));
  });
  controls_[key] = field;
  grid_->addWidget(field, row, 1, Qt::AlignLeft);
  if (!note.isEmpty()) grid_->addWidget(tone_label(note, "gray60", this), row, 2, 1, 3);
  return field;
}

}  // namespace lirra
