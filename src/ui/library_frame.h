#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QScrollArea;

namespace lirra {

class Dialogs;

// One media alert as the Library tab shows it.
struct MediaItem {
  std::string name;
  std::string kind;      // "video" or "image"
  std::string position;  // one of the nine anchors
  int size = 100;        // whole percent
  double duration = 0;   // seconds; 0 = the clip's own length
  std::string sound;     // a sound name, "" = silent
};

// The library operations the tab calls. Failing operations throw; what() is shown.
struct LibraryCallbacks {
  std::function<std::vector<std::string>()> list_voices;
  std::function<void(const std::string& name, const std::filesystem::path& src)> add_voice;
  std::function<void(const std::string& name)> remove_voice;
  std::function<double(const std::string& name)> voice_volume;
  std::function<void(const std::string& name, double gain)> set_voice_volume;
  // What a saved voice's clip says ("" when not transcribed yet), and its correction.
  std::function<std::string(const std::string& name)> voice_transcript;
  std::function<void(const std::string& name, const std::string& text)> set_voice_transcript;

  std::function<std::vector<std::string>()> list_sounds;
  std::function<void(const std::string& name, const std::filesystem::path& src)> add_sound;
  std::function<void(const std::string& name)> remove_sound;
  std::function<double(const std::string& name)> sound_volume;
  std::function<void(const std::string& name, double gain)> set_sound_volume;

  std::function<std::vector<MediaItem>()> list_media;
  std::function<void(const std::string& name, const std::filesystem::path& src)> add_media;
  std::function<void(const std::string& name)> remove_media;
  std::function<void(const std::string& name, const std::string& position)> set_media_position;
  std::function<void(const std::string& name, int size)> set_media_size;
  std::function<void(const std::string& name, double seconds)> set_media_duration;
  std::function<void(const std::string& name, const std::string& sound)> set_media_sound;

  // Plays an action id: "voice:NAME", "sound:NAME", "media:NAME".
  std::function<void(const std::string& action)> test_action;
  // The set of assets changed (an add or a remove).
  std::function<void()> on_change;
};

// Texts and choices of the Library tab.
namespace library_ui {
inline constexpr const char* NO_SOUND = "No sound";
inline constexpr const char* AUTO_DUR = "Auto (match video)";
inline constexpr double DURATIONS[] = {1, 2, 3, 4, 5, 6, 8, 10, 15, 20, 30};
inline constexpr int VOICE_CLIP_SECONDS = 10;
inline constexpr size_t DEFAULT_NAME_CHARS = 40;

// "5s", "2.5s".
std::string dur_label(double seconds);
// A default asset name from a picked file: its base name without extension, cut to `max_chars`
// characters (0 = uncut), or `fallback` when empty.
std::string default_name(const std::filesystem::path& file, size_t max_chars,
                         const std::string& fallback);
}  // namespace library_ui

// The Library tab: voices, sounds and media alerts with their add, remove, volume, test and
// media settings. It owns no library; it calls the callbacks and reports in its status line.
class LibraryFrame : public QWidget {
  Q_OBJECT

 public:
  LibraryFrame(LibraryCallbacks callbacks, std::shared_ptr<Dialogs> dialogs,
               QWidget* parent = nullptr);
  ~LibraryFrame() override;

  QLabel* status_label() const { return status_; }

 private:
  struct Section {
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QGridLayout* grid = nullptr;
  };

  Section make_section(int row, const QString& title, const QString& add_text,
                       const QString& object_name, std::function<void()> on_add);
  QGridLayout* reset_section(Section& section);
  void show_empty(QGridLayout* grid, const char* text);
  // Each list at least as wide as its rows need.
  void fit_lists();

  void rebuild_voices();
  void rebuild_sounds();
  void rebuild_media();
  void add_gain_row(QGridLayout* grid, int row, const std::string& name, const char* kind,
                    double gain);
  void add_media_row(QGridLayout* grid, int row, const MediaItem& item,
                     const std::vector<std::string>& sounds);

  void add_voice();
  void add_sound();
  void add_media();
  void remove(const char* kind, const std::string& name);
  void store_gain(const char* kind, const std::string& name, int percent);
  void edit_transcript(const std::string& name);
  void apply_duration(const std::string& name, const QString& text);
  void media_setting(const std::function<void()>& change);
  void changed();
  void set_status(const QString& text);

  LibraryCallbacks cb_;
  std::shared_ptr<Dialogs> dialogs_;
  Section voices_;
  Section sounds_;
  Section media_;
  QLabel* status_ = nullptr;
};

}  // namespace lirra
