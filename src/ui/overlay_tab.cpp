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
#include "ui/theme.h"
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

// Filled with its colour and labelled in the text colour that reads on it.
void fill_colour_button(QPushButton* button, const std::string& colour) {
  const QColor fill(q(colour));
  const QString text = theme::text_on(fill.isValid() ? fill : QColor(Qt::black)).name();
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; }")
          .arg(q(colour), text, QString::fromLatin1(theme::OUTLINE)));
}

}  // namespace

OverlayTab::OverlayTab(const Model& model, Handlers handlers, std::shared_ptr<Dialogs> dialogs,
                       QWidget* parent)
    : QWidget(parent), handlers_(std::move(handlers)), dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("overlay_tab"));
  // Captions in column 0; each row's controls in column 1 flow onto more lines when the page is
  // narrow, so nothing runs off the right edge.
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(theme::MARGIN, 10, theme::MARGIN, 10);
  grid_->setHorizontalSpacing(theme::SPACING + 2);
  grid_->setVerticalSpacing(theme::SPACING);
  grid_->setColumnStretch(1, 1);
  const Json& style = model.style;
  const auto current = [&](const char* key) { return text_of(style, key); };

  // Row 0: the switch, the address and its buttons.
  auto* title = tone_label(QStringLiteral("Overlay"), "title", this);
  enable_ = new Switch(QStringLiteral("Enable (OBS)"), this);
  enable_->setObjectName(QStringLiteral("overlay_switch"));
  enable_->setChecked(model.live);
  connect(enable_, &Switch::toggled, this, [this](bool on) { on_toggle(on); });
  address_ = tone_label(QString(), "gray70", this);
  address_->setObjectName(QStringLiteral("overlay_address"));
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  copy_ = widgets::gray_button(QStringLiteral("Copy URL"), 80, this);
  copy_->setObjectName(QStringLiteral("copy_url_btn"));
  connect(copy_, &QPushButton::clicked, this, [this] { copy_url(); });
  preview_ = widgets::gray_button(QStringLiteral("Preview"), 80, this);
  preview_->setObjectName(QStringLiteral("preview_btn"));
  connect(preview_, &QPushButton::clicked, this, [this] { preview(); });
  grid_->addWidget(flow({title, enable_, address_, copy_, preview_}), 0, 0, 1, 2);
  refresh_address(model.live);

  grid_->addWidget(heading(QStringLiteral("Output")), 1, 0, 1, 2);
  auto* play_on = new SegmentedButton(
      {QStringLiteral("App"), QStringLiteral("Overlay"), QStringLiteral("Both")}, this);
  play_on->set_value(capitalized(model.audio_output));
  play_on->on_choice([this](const QString& value) {
    if (handlers_.audio_output) handlers_.audio_output(value.toLower().toStdString());
  });
  play_on->setObjectName(QStringLiteral("play_on"));
  field(2, QStringLiteral("Play on"), {play_on});

  grid_->addWidget(heading(QStringLiteral("Appearance")), 3, 0, 1, 2);
  field(4, QStringLiteral("Position"),
        {choice("position",
                {QStringLiteral("Top"), QStringLiteral("Middle"), QStringLiteral("Bottom")},
                current("position"))});
  field(5, QStringLiteral("Align"),
        {choice("text_align",
                {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")},
                current("text_align"))});
  field(6, QStringLiteral("Size"),
        {choice("font_size",
                {QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")},
                current("font_size"))});
  auto* px = entry("font_px", current("font_px"), true);
  px->setPlaceholderText(QStringLiteral("blank = auto"));
  field(7, QStringLiteral("Custom size (px)"), {px});

  QStringList fonts;
  for (const char* font : FONTS) fonts << QString::fromLatin1(font);
  auto* font_menu = widgets::option_menu(fonts, 180, this, true);
  const QString font = q(current("font_family"));
  if (font_menu->findText(font) < 0) font_menu->addItem(font);
  font_menu->setCurrentText(font);
  connect(font_menu, &QComboBox::textActivated, this,
          [this](const QString& name) { apply("font_family", name.toStdString()); });
  controls_["font_family"] = font_menu;
  field(8, QStringLiteral("Font"), {font_menu});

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
  field(
      9, QStringLiteral("Boldness"),
      {weight_menu, toggle_switch(QStringLiteral("UPPERCASE"), "uppercase", current("uppercase"))});

  field(10, QStringLiteral("Colors"),
        {colour_button(QStringLiteral("Text"), QStringLiteral("Caption text color"), "text_color",
                       current("text_color")),
         colour_button(QStringLiteral("Highlight"), QStringLiteral("Highlighted-word color"),
                       "highlight_color", current("highlight_color"))});

  grid_->addWidget(heading(QStringLiteral("Background & outline")), 11, 0, 1, 2);
  grid_->addWidget(
      flow({toggle_switch(QStringLiteral("Background panel"), "bg_enabled", current("bg_enabled")),
            colour_button(QStringLiteral("Panel"), QStringLiteral("Background panel color"),
                          "bg_color", current("bg_color"))}),
      12, 0, 1, 2);
  field(13, QStringLiteral("Panel opacity"),
        slider("bg_opacity", 0, 100, QStringLiteral("%"), current("bg_opacity")));
  auto outline = slider("outline_width", 0, 8, QStringLiteral("px"), current("outline_width"));
  outline.push_back(colour_button(QStringLiteral("Outline"), QStringLiteral("Text outline color"),
                                  "outline_color", current("outline_color")));
  field(14, QStringLiteral("Outline"), outline);

  grid_->addWidget(heading(QStringLiteral("Animation & layout")), 15, 0, 1, 2);
  field(16, QStringLiteral("Rows"),
        {choice("rows", {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
                current("rows")),
         toggle_switch(QStringLiteral("Word pop"), "highlight_pop", current("highlight_pop"))});
  field(17, QStringLiteral("Reveal"),
        {choice("reveal",
                {QStringLiteral("Karaoke"), QStringLiteral("Typewriter"), QStringLiteral("All")},
                current("reveal"))});
  field(18, QStringLiteral("Max width"),
        slider("max_width", 40, 100, QStringLiteral("%"), current("max_width")));
  field(19, QStringLiteral("Stay time (s)"),
        {entry("hold_seconds", current("hold_seconds"), false),
         tone_label(QStringLiteral("shortest time a caption stays up"), "gray60", this)});
  field(20, QStringLiteral("Extra time (s)"),
        {entry("tail_seconds", current("tail_seconds"), false),
         tone_label(QStringLiteral("held on after the words finish"), "gray60", this)});
  field(21, QStringLiteral("Fade (s)"),
        {entry("fade_seconds", current("fade_seconds"), false),
         tone_label(QStringLiteral("fade in / out speed"), "gray60", this)});

  grid_->addWidget(heading(QStringLiteral("Twitch events")), 22, 0, 1, 2);
  grid_->addWidget(flow({toggle_switch(QStringLiteral("Colour-code by event"), "kind_colors",
                                       current("kind_colors")),
                         toggle_switch(QStringLiteral("Show speaker name"), "show_label",
                                       current("show_label"))}),
                   23, 0, 1, 2);
}

QWidget* OverlayTab::flow(const std::vector<QWidget*>& items) {
  return widgets::flow_row(items, this, theme::SPACING + 2);
}

void OverlayTab::field(int row, const QString& caption, const std::vector<QWidget*>& items) {
  grid_->addWidget(new QLabel(caption, this), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid_->addWidget(flow(items), row, 1);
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

SegmentedButton* OverlayTab::choice(const std::string& key, const QStringList& values,
                                    const std::string& current) {
  auto* segments = new SegmentedButton(values, this);
  segments->setObjectName(q(key));
  segments->set_value(capitalized(current));
  segments->on_choice(
      [this, key](const QString& value) { apply(key, value.toLower().toStdString()); });
  controls_[key] = segments;
  return segments;
}

Switch* OverlayTab::toggle_switch(const QString& text, const std::string& key,
                                  const std::string& current) {
  auto* control = new Switch(text, this);
  control->setObjectName(q(key));
  control->setChecked(current == "on");
  connect(control, &Switch::toggled, this, [this, key](bool on) { apply(key, on ? "on" : "off"); });
  controls_[key] = control;
  return control;
}

QPushButton* OverlayTab::colour_button(const QString& text, const QString& title,
                                       const std::string& key, const std::string& current) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(q(key));
  widgets::at_least(button, 90);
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

std::vector<QWidget*> OverlayTab::slider(const std::string& key, int low, int high,
                                         const QString& unit, const std::string& current) {
  auto* control = new QSlider(Qt::Horizontal, this);
  control->setObjectName(q(key));
  control->setRange(low, high);
  control->setSingleStep(1);
  control->setPageStep(1);
  control->setMinimumWidth(160);
  control->setValue(std::clamp(QString::fromStdString(current).toInt(), low, high));
  auto* readout = new QLabel(QString::number(control->value()) + unit, this);
  readout->setObjectName(QString::fromStdString(key) + "_readout");
  // As wide as the widest reading, so the row does not shift while the slider moves.
  readout->setMinimumWidth(readout->fontMetrics().horizontalAdvance(QString::number(high) + unit));
  connect(control, &QSlider::valueChanged, this, [this, key, readout, unit](int value) {
    readout->setText(QString::number(value) + unit);
    apply(key, std::to_string(value));
  });
  controls_[key] = control;
  return {control, readout};
}

QLineEdit* OverlayTab::entry(const std::string& key, const std::string& current,
                             bool blank_for_zero) {
  auto* field = new QLineEdit(this);
  field->setObjectName(q(key));
  field->setFixedWidth(90);
  field->setMaxLength(32);
  const auto shown = [blank_for_zero](const std::string& value) {
    return blank_for_zero && (value == "0" || value == "0.0") ? QString() : q(value);
  };
  field->setText(shown(current));
  connect(field, &QLineEdit::editingFinished, this, [this, field, key, shown] {
    field->setText(shown(apply(key, field->text().trimmed().toStdString())));
  });
  controls_[key] = field;
  return field;
}

}  // namespace lirra
