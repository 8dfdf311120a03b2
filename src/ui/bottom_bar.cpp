#include "ui/bottom_bar.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cmath>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace lirra {

BottomBar::BottomBar(double volume, Handlers handlers, QWidget* parent)
    : QFrame(parent), handlers_(std::move(handlers)) {
  setObjectName(QStringLiteral("bottom_bar"));
  setProperty("card", QStringLiteral("true"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(12, 6, 8, 6);
  grid->setHorizontalSpacing(8);
  grid->setColumnStretch(1, 1);

  grid->addWidget(new QLabel(QStringLiteral("Volume"), this), 0, 0);

  const int percent = static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 100));
  volume_slider_ = new QSlider(Qt::Horizontal, this);
  volume_slider_->setObjectName(QStringLiteral("volume_slider"));
  volume_slider_->setRange(0, 100);
  volume_slider_->setValue(percent);
  grid->addWidget(volume_slider_, 0, 1);

  volume_pct_ = new QLabel(QStringLiteral("%1%").arg(percent), this);
  volume_pct_->setObjectName(QStringLiteral("volume_pct"));
  widgets::at_least(
      volume_pct_,
      std::max(40, volume_pct_->fontMetrics().horizontalAdvance(QStringLiteral("100%"))));
  grid->addWidget(volume_pct_, 0, 2);

  skip_btn_ = new QPushButton(QStringLiteral("Skip"), this);
  skip_btn_->setObjectName(QStringLiteral("skip_btn"));
  skip_btn_->setProperty("tone", QStringLiteral("neutral"));
  widgets::at_least(skip_btn_, 70);
  grid->addWidget(skip_btn_, 0, 3);

  tts_toggle_btn_ = new QPushButton(QStringLiteral("TTS: On"), this);
  tts_toggle_btn_->setObjectName(QStringLiteral("tts_toggle_btn"));
  widgets::at_least(tts_toggle_btn_, 96);
  grid->addWidget(tts_toggle_btn_, 0, 4);

  connect(volume_slider_, &QSlider::valueChanged, this, [this](int value) {
    if (handlers_.volume) volume_pct_->setText(QString::fromStdString(handlers_.volume(value)));
    // Keys, the wheel or a click on the track end no drag, so store those changes at once.
    if (!volume_slider_->isSliderDown() && handlers_.persist_volume) handlers_.persist_volume();
  });
  connect(volume_slider_, &QSlider::sliderReleased, this, [this] {
    if (handlers_.persist_volume) handlers_.persist_volume();
  });
  connect(skip_btn_, &QPushButton::clicked, this, [this] {
    if (handlers_.skip) handlers_.skip();
  });
  connect(tts_toggle_btn_, &QPushButton::clicked, this, [this] {
    if (handlers_.toggle_tts) handlers_.toggle_tts();
  });
}

void BottomBar::show_tts_enabled(bool enabled) {
  tts_toggle_btn_->setText(enabled ? QStringLiteral("TTS: On") : QStringLiteral("TTS: Muted"));
  // On: the button's default (accent) fill; muted: the dim danger fill.
  theme::set_tone(tts_toggle_btn_, enabled ? "" : "muted");
}

}  // namespace lirra
