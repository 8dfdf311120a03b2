#pragma once

#include <QFrame>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QSlider;

namespace lirra {

// The bar under the tabs: global volume, Skip and the TTS mute toggle.
class BottomBar : public QFrame {
  Q_OBJECT

 public:
  struct Handlers {
    // The slider moved (0..100); returns the percentage text to show.
    std::function<std::string(int value)> volume;
    // The slider was let go: store the volume.
    std::function<void()> persist_volume;
    std::function<void()> skip;
    std::function<void()> toggle_tts;
  };

  BottomBar(double volume, Handlers handlers, QWidget* parent = nullptr);

  // "TTS: On" with the button's default fill, or "TTS: Muted" in DANGER_DIM.
  void show_tts_enabled(bool enabled);

  QSlider* volume_slider() const { return volume_slider_; }
  QLabel* volume_pct() const { return volume_pct_; }
  QPushButton* skip_btn() const { return skip_btn_; }
  QPushButton* tts_toggle_btn() const { return tts_toggle_btn_; }

 private:
  Handlers handlers_;
  QSlider* volume_slider_;
  QLabel* volume_pct_;
  QPushButton* skip_btn_;
  QPushButton* tts_toggle_btn_;
};

}  // namespace lirra
