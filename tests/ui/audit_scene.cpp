#include "audit_scene.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <chrono>
#include <tuple>

#include "audio/wav.h"
#include "library/bits.h"
#include "library/blocklist.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/viewer_voices.h"
#include "library/voices.h"
#include "store/settings.h"
#include "stream/session.h"
#include "ui/rewards_window.h"
#include "ui/ui_post.h"

namespace lirra::testing {
namespace {

namespace fs = std::filesystem;

std::string s(const QString& text) {
  return text.toStdString();
}

// Names that stress a layout: 60 characters each, in English, Finnish and with emoji.
const QString LONG_EN =
    QStringLiteral("Sixty characters of a title that keeps going on and on and on");
const QString LONG_FI = QStringLiteral(
    "Hyv\u00e4\u00e4 huomenta kaikille katsojille, t\u00e4n\u00e4\u00e4n pelataan "
    "pitk\u00e4\u00e4n ja hartaasti");
const QString LONG_EMOJI = QStringLiteral(
    "\U0001F389\U0001F525 Hype train incoming \U0001F682\U0001F4A8 grab your seats "
    "\U0001F39F\u2728 and cheer \U0001F44F");

struct Library {
  std::vector<std::string> voices;
  std::vector<std::string> sounds;
  std::vector<std::string> media;
  std::vector<std::pair<std::string, int>> rewards;  // title, cost
  std::vector<std::string> words;
  std::vector<std::tuple<std::string, std::string, std::string>> viewers;  // login, voice, nick
};

Library library_for(Content content) {
  if (content == Content::everyday) {
    return {
        {"Narrator", "Aino (suomi)"},
        {"airhorn", "drumroll", "hype-horn"},
        {"confetti", "party-parrot"},
        {{"Say it", 300}, {"Airhorn", 150}, {"Confetti cannon", 1000}},
        {"spoiler", "ban evasion"},
        {{"streamfan_42", "Narrator", "Fan"}, {"aino_plays", "Aino (suomi)", "Aino"}},
    };
  }
  const std::string en = s(sized(LONG_EN, 60));
  const std::string fi = s(sized(LONG_FI, 60));
  const std::string emoji = s(sized(LONG_EMOJI, 60));
  return {
      {en, fi, "Aino"},
      {fi, emoji, "horn", en},
      {emoji, en, fi},
      {{en, 100}, {fi, 2500}, {emoji, 50}, {"Hi", 1}},
      {en, fi, "spam"},
      {{"a_twenty_five_char_login_", en, fi}, {"emoji_fan", fi, emoji}, {"x", "Aino", "X"}},
  };
}

}  // namespace

QString long_name() {
  return sized(LONG_FI, 60);
}

QString sized(const QString& text, int chars) {
  const QList<uint> points = text.toUcs4();
  QList<uint> out;
  for (int i = 0; out.size() < chars && !points.isEmpty(); ++i) {
    out.push_back(points[i % points.size()]);
  }
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(out.data()), out.size());
}

AuditScene::AuditScene(Content content) : content_(content) {
  fill();
}

AuditScene::~AuditScene() {
  window_.reset();
  app_.reset();
}

void AuditScene::fill() {
  const Library lib = library_for(content_);
  const fs::path clip =
      save_wav(scratch_.path() / "clip.wav", std::vector<float>(4800, 0.1f), 16000);
  for (const auto& name : lib.voices) voices::add_voice(name, clip, 10.0, "Hello there.");
  for (const auto& name : lib.sounds) sounds::add_sound(name, clip);
  QImage picture(32, 24, QImage::Format_RGB32);
  picture.fill(QColor(0x55, 0x88, 0xcc));
  const fs::path png = scratch_.path() / "tile.png";
  picture.save(QString::fromStdString(png.string()));
  write_file_atomic(scratch_.path() / "clip.gif", "GIF89a");
  bool image = true;
  for (const auto& name : lib.media) {
    media::add_media(name, image ? png : scratch_.path() / "clip.gif");
    image = !image;
  }
  // Bits alerts: one of each kind, one with a tile image, one switched off.
  const std::vector<std::pair<std::string, std::string>> alerts{
      {lib.rewards[0].first, "voice:"},
      {lib.rewards[1].first, "sound:" + lib.sounds[0]},
      {lib.rewards[2].first, "media:" + lib.media[0]},
  };
  long long first = -1;
  for (const auto& [title, action] : alerts) {
    const auto alert = bits::add_alert(title, action, first < 0 ? 10000 : 500, first < 0);
    if (first < 0) first = alert.id;
  }
  bits::set_image(first, png);
  for (const auto& word : lib.words) blocklist::add_word(word);
  for (const auto& [login, voice, nick] : lib.viewers) {
    viewer_voices::set_voice(login, voice);
    viewer_voices::set_nick(login, nick);
  }
  list_rewards(lib.rewards);
  settings::set("overlay_enabled", true);
}

void AuditScene::list_rewards(const std::vector<std::pair<std::string, int>>& titles_and_costs) {
  Json rewards = Json::array();
  int n = 0;
  for (const auto& [title, cost] : titles_and_costs) {
    const std::vector<std::string> actions{"voice:", "sound:horn", "media:gone", "voice:Aino"};
    rewards.push_back(Json{{"id", "r" + std::to_string(n)},
                           {"title", "LirraTTS: " + title},
                           {"cost", cost},
                           {"enabled", n != 1},
                           {"action", actions[static_cast<size_t>(n) % actions.size()]}});
    ++n;
  }
  backend_.reply("GET /app/rewards", Json{{"rewards", rewards}, {"limit", 50}});
}

MainWindow& AuditScene::main() {
  if (window_) return *window_;
  LirraAppSeams seams;
  seams.post = make_qt_poster();
  seams.hard_exit = [](int) {};
  app_ = std::make_unique<LirraApp>(std::move(seams));
  window_ = std::make_unique<MainWindow>(*app_, dialogs_);
  app_->attach_view(window_.get());
  window_->show();
  pump();
  // What a running application shows once its engine is ready.
  window_->set_busy(false);
  window_->busy_bar(false);
  if (content_ == Content::everyday) {
    window_->set_status("Ready on CPU. Type text and press Speak.");
    window_->show_stream_button("twitch", "Disconnect", true);
    window_->show_stream_status("twitch", "Connected as streamer");
  } else {
    window_->set_status(s(QStringLiteral("Test chat: \"%1 says %2\" -- %3")
                              .arg(sized(LONG_FI, 60), sized(LONG_EN, 60), sized(LONG_EMOJI, 60))));
    window_->show_stream_button("twitch", "Disconnect", true);
    window_->show_stream_status("twitch", s(QStringLiteral("Connected as ") + sized(LONG_FI, 60)));
    window_->show_stream_status("youtube",
                                "error: " + s(sized(LONG_EN, 60)) + " " + s(sized(LONG_EMOJI, 60)));
  }
  pump();
  return *window_;
}

MainWindow& AuditScene::reopen() {
  window_.reset();
  app_.reset();
  pump();
  return main();
}

QWidget* AuditScene::open_rewards() {
  MainWindow& window = main();
  stream::BackendSession session{backend_.base_url(), "tok", std::nullopt, false};
  app_->_set_live_source("twitch", nullptr, session);
  window.open_rewards();
  RewardsWindow* rewards = window.rewards_window();
  if (!rewards) return nullptr;
  // The load shows "Loading rewards…" until it lands (an empty list then shows no count).
  wait_ui([rewards] { return !rewards->status()->text().endsWith(QStringLiteral("\u2026")); });
  return rewards;
}

bool AuditScene::wait_ui(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    QTest::qWait(10);
  }
  return true;
}

std::vector<std::pair<std::string, QSize>> audit_sizes(QWidget* window, bool fixed_size) {
  if (fixed_size) return {{"its own", window->size()}};
  const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
  return {{"minimum", least}, {"default", window->size()}, {"1920x1080", QSize(1920, 1080)}};
}

void resize_and_settle(QWidget* window, const QSize& size) {
  window->resize(size);
  pump();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  pump();
}

}  // namespace lirra::testing
