#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/wav.h"
#include "base/files.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/voices.h"
#include "test_env.h"
#include "ui/library_frame.h"
#include "ui/library_wiring.h"
#include "ui/transcript_dialog.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedDialogs;

constexpr const char* EMPTY_VOICES = "No saved voices yet. Add a short, clean clip to clone.";
constexpr const char* EMPTY_SOUNDS =
    "No sounds yet. Add a clip to use in a reward, a bits alert, or as an event notification "
    "sound.";
constexpr const char* EMPTY_MEDIA =
    "No media alerts yet. Add a gif or video to show in the overlay on a reward, a Bits alert, "
    "or a follow/sub/cheer.";

QString u(const char* text) {
  return QString::fromUtf8(text);
}

// The real libraries in a fresh data folder; Test and change reports are recorded.
class LibraryFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs = std::make_shared<ScriptedDialogs>();
    make_frame(make_library_callbacks([this](const std::string& a) { tested.push_back(a); },
                                      [this] { ++changes; }));
  }

  void make_frame(LibraryCallbacks callbacks) {
    frame = std::make_unique<LibraryFrame>(std::move(callbacks), dialogs);
    frame->resize(700, 700);
    frame->show();
  }

  fs::path tone_wav(const std::string& file_name, double seconds = 1.0) {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(i * 0.07f);
    return save_wav(src.path() / file_name, samples, 16000);
  }

  fs::path file_with(const std::string& file_name, const std::string& bytes) {
    write_file_atomic(src.path() / file_name, bytes);
    return src.path() / file_name;
  }

  QScrollArea* list(const char* name) {
    return frame->findChild<QScrollArea*>(QString::fromLatin1(name) + "_list");
  }
  std::vector<QString> lines(const char* name) {
    testing::pump();
    return testing::texts_of<QLabel>(list(name)->widget(), "empty_line");
  }
  std::vector<QString> names(const char* name) {
    testing::pump();
    return testing::texts_of<QLabel>(list(name)->widget(), "item_name");
  }
  QPushButton* button(const char* name) {
    return frame->findChild<QPushButton*>(QString::fromLatin1("add_") + name);
  }
  QString status() const { return frame->status_label()->text(); }
  // The n-th row's widget of a type, by object name, inside one list.
  template <class T>
  T* in_list(const char* list_name, const char* object_name) {
    testing::pump();
    return list(list_name)->widget()->findChild<T*>(QString::fromLatin1(object_name));
  }

  testing::ScopedDataHome home;
  TempDir src;
  std::shared_ptr<ScriptedDialogs> dialogs;
  std::unique_ptr<LibraryFrame> frame;
  std::vector<std::string> tested;
  int changes = 0;
};

TEST_F(LibraryFrameTest, EmptyLibrariesShowOneLineEach) {
  EXPECT_EQ(lines("voices"), std::vector<QString>{u(EMPTY_VOICES)});
  EXPECT_EQ(lines("sounds"), std::vector<QString>{u(EMPTY_SOUNDS)});
  EXPECT_EQ(lines("media"), std::vector<QString>{u(EMPTY_MEDIA)});
  EXPECT_TRUE(names("voices").empty());
  EXPECT_EQ(button("voices")->text(), u("+ Add voice\u2026"));
  EXPECT_EQ(button("sounds")->text(), u("+ Add sound\u2026"));
  EXPECT_EQ(button("media")->text(), u("+ Add gif / video\u2026"));
  EXPECT_TRUE(status().isEmpty());
}

TEST_F(LibraryFrameTest, AddVoiceWithAnEmptyNameUsesTheFileName) {
  dialogs->files.push_back(tone_wav("My Voice Clip.wav"));
  dialogs->texts.push_back(QString("   "));
  QTest::mouseClick(button("voices"), Qt::LeftButton);
  EXPECT_EQ(dialogs->asked.at(0), "Choose a voice sample to clone (a few clean seconds is enough)");
  EXPECT_EQ(dialogs->asked.at(1), "Name this voice / Voice name:");
  EXPECT_EQ(status(), u("Adding voice \u201cMy Voice Clip\u201d (copying + processing)\u2026"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 10000)) << status().toStdString();
  EXPECT_EQ(status(), u("Added \u201cMy Voice Clip\u201d. Your original file can be deleted now."));
  EXPECT_EQ(names("voices"), std::vector<QString>{"My Voice Clip"});
  EXPECT_TRUE(lines("voices").empty());
  ASSERT_EQ(voices::list_voices().size(), 1u);
}

TEST_F(LibraryFrameTest, CancelledPickerOrNameAddsNothingAndAnEmptyNameTakesTheDefault) {
  QTest::mouseClick(button("voices"), Qt::LeftButton);  // no file: cancelled
  EXPECT_TRUE(status().isEmpty());
  const std::string long_stem(60, 'v');
  for (const char* section : {"voices", "media"}) {
    dialogs->files.push_back(std::string(section) == "voices" ? tone_wav(long_stem + ".wav")
                                                              : file_with("party.gif", "GIF89a"));
    dialogs->texts.push_back(std::nullopt);  // name dialog cancelled
    QTest::mouseClick(button(section), Qt::LeftButton);
    EXPECT_TRUE(status().isEmpty()) << section;
  }
  EXPECT_TRUE(voices::list_voices().empty());
  EXPECT_TRUE(media::list_media().empty());
  EXPECT_EQ(changes, 0);

  dialogs->files.push_back(tone_wav(long_stem + ".wav"));
  dialogs->texts.push_back(QString());  // Return with an empty name
  QTest::mouseClick(button("voices"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 10000)) << status().toStdString();
  EXPECT_EQ(names("voices"), std::vector<QString>{QString::fromStdString(long_stem.substr(0, 40))});

  // A sound from a file with the same long name keeps all of it, with no name prompt.
  dialogs->files.push_back(tone_wav(long_stem + ".wav"));
  QTest::mouseClick(button("sounds"), Qt::LeftButton);
  EXPECT_EQ(names("sounds"), std::vector<QString>{QString::fromStdString(long_stem)});
  EXPECT_EQ(status(), u("Added sound \u201c") + QString::fromStdString(long_stem) + u("\u201d."));
  EXPECT_EQ(changes, 2);
}

TEST_F(LibraryFrameTest, FailedAddsReportTheErrorAndChangeNothing) {
  dialogs->files.push_back(file_with("noise.wav", "not audio at all"));
  QTest::mouseClick(button("sounds"), Qt::LeftButton);
  EXPECT_TRUE(status().startsWith("Couldn't add sound: ")) << status().toStdString();
  EXPECT_EQ(lines("sounds"), std::vector<QString>{u(EMPTY_SOUNDS)});

  dialogs->files.push_back(file_with("notes.txt", "text"));
  dialogs->texts.push_back(QString("Notes"));
  QTest::mouseClick(button("media"), Qt::LeftButton);
  EXPECT_EQ(status(), u("Couldn't add that file: unsupported media type '.txt' -- use a "
                        "gif/apng/webp/png or mp4/webm"));

  dialogs->files.push_back(file_with("broken.wav", "RIFF"));
  dialogs->texts.push_back(QString("Broken"));
  QTest::mouseClick(button("voices"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return status().startsWith("Add voice failed: "); }, 10000))
      << status().toStdString();
  EXPECT_EQ(lines("voices"), std::vector<QString>{u(EMPTY_VOICES)});
  EXPECT_EQ(changes, 0);
}

TEST_F(LibraryFrameTest, SliderStoresTheGainOnReleaseAndTestPlaysTheAction) {
  sounds::add_sound("Chime", tone_wav("chime.wav"));
  make_frame(make_library_callbacks([this](const std::string& a) { tested.push_back(a); },
                                    [this] { ++changes; }));
  auto* slider = in_list<QSlider>("sounds", "gain");
  auto* pct = in_list<QLabel>("sounds", "gain_pct");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->value(), 100);
  EXPECT_EQ(pct->text(), "100%");
  slider->setSliderDown(true);
  slider->setValue(148);  // snaps to the 5 % step
  EXPECT_EQ(slider->value(), 150);
  EXPECT_EQ(pct->text(), "150%");
  EXPECT_DOUBLE_EQ(sounds::volume_for("Chime"), 1.0);  // not stored while dragging
  slider->setSliderDown(false);                        // release
  EXPECT_DOUBLE_EQ(sounds::volume_for("Chime"), 1.5);
  EXPECT_EQ(status(), u("\u201cChime\u201d volume: 150%"));

  QTest::mouseClick(testing::find_by_text<QPushButton>(list("sounds")->widget(), "Test"),
                    Qt::LeftButton);
  EXPECT_EQ(tested, std::vector<std::string>{"sound:Chime"});
  EXPECT_EQ(changes, 0);  // a volume is no change of the asset set
}

// A streamer opens a voice's transcript, reads what the recogniser heard and corrects it. Sounds
// have no transcript.
TEST_F(LibraryFrameTest, EditTranscriptShowsWhatTheClipSaysAndStoresTheCorrection) {
  voices::add_voice("Kai", tone_wav("kai.wav"), 10.0, "you see that at all i'm always");
  sounds::add_sound("Chime", tone_wav("chime.wav"));
  make_frame(make_library_callbacks([](const std::string&) {}, [this] { ++changes; }));
  EXPECT_EQ(in_list<QPushButton>("sounds", "transcript_btn"), nullptr);
  auto* edit = in_list<QPushButton>("voices", "transcript_btn");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), "Edit transcript");

  const auto open_dialog = [&] {
    QTest::mouseClick(edit, Qt::LeftButton);
    auto* dialog = frame->findChild<TranscriptDialog*>();
    EXPECT_NE(dialog, nullptr);
    if (dialog) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }
    return dialog;
  };
  TranscriptDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), u("Transcript of \u201cKai\u201d"));
  EXPECT_EQ(dialog->editor()->toPlainText(), "you see that at all i'm always");
  dialog->editor()->selectAll();
  // Typed over two lines (the test library maps no key to '\n': Return is pressed instead).
  QTest::keyClicks(dialog->editor(), "hello this is");
  QTest::keyClick(dialog->editor(), Qt::Key_Return);
  QTest::keyClicks(dialog->editor(), "a test of the voice ");
  QTest::mouseClick(dialog->save_button(), Qt::LeftButton);
  testing::pump();
  EXPECT_EQ(voices::transcript_for("Kai"), "hello this is a test of the voice");
  EXPECT_EQ(voices::edited_transcript(*voices::ref_for("Kai")),
            "hello this is a test of the voice");
  EXPECT_EQ(status(), u("Saved the transcript of \u201cKai\u201d."));
  EXPECT_EQ(changes, 0);  // the set of assets is the same

  // Cancel stores nothing.
  dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->editor()->toPlainText(), "hello this is a test of the voice");
  dialog->editor()->setPlainText("something else");
  dialog->reject();
  testing::pump();
  EXPECT_EQ(voices::transcript_for("Kai"), "hello this is a test of the voice");
}

TEST_F(LibraryFrameTest, RemoveReportsAndRefreshesOrShowsTheFailure) {
  sounds::add_sound("Chime", tone_wav("chime.wav"));
  make_frame(make_library_callbacks([](const std::string&) {}, [this] { ++changes; }));
  QTest::mouseClick(testing::find_by_text<QPushButton>(list("sounds")->widget(), "Remove"),
                    Qt::LeftButton);
  EXPECT_EQ(status(), u("Removed sound \u201cChime\u201d."));
  EXPECT_EQ(lines("sounds"), std::vector<QString>{u(EMPTY_SOUNDS)});
  EXPECT_EQ(changes, 1);

  auto callbacks = make_library_callbacks([](const std::string&) {}, [this] { ++changes; });
  callbacks.list_voices = [] { return std::vector<std::string>{"Ghost"}; };
  callbacks.remove_voice = [](const std::string&) { throw std::runtime_error("disk is gone"); };
  make_frame(callbacks);
  QTest::mouseClick(testing::find_by_text<QPushButton>(list("voices")->widget(), "Remove"),
                    Qt::LeftButton);
  EXPECT_EQ(status(), u("Couldn't remove voice: disk is gone"));
  EXPECT_EQ(names("voices"), std::vector<QString>{"Ghost"});
  EXPECT_EQ(changes, 1);
}

class MediaRowsTest : public LibraryFrameTest {
 protected:
  void add_alerts() {
    const fs::path gif = file_with("wave.gif", "GIF89a....");
    const fs::path mp4 = file_with("clip.mp4", std::string(64, '\0'));
    media::add_media("Wave", gif);
    media::add_media("Clip", mp4);
    media::set_duration("Wave", 0);
    sounds::add_sound("Chime", tone_wav("chime.wav"));
    media::set_sound("Clip", "Gone");  // a sound that is not in the library
    make_frame(make_library_callbacks([this](const std::string& a) { tested.push_back(a); },
                                      [this] { ++changes; }));
  }
  QWidget* row_widget(const QString& name, const char* object_name) {
    // Each media record is one row widget: its name line, then its controls.
    testing::pump();
    for (QWidget* row : list("media")->widget()->findChildren<QWidget*>("media_row")) {
      auto* label = row->findChild<QLabel*>("item_name");
      if (label && label->text() == name) {
        return row->findChild<QWidget*>(QString::fromLatin1(object_name));
      }
    }
    return nullptr;
  }
  QComboBox* combo(const QString& name, const char* object_name) {
    return qobject_cast<QComboBox*>(row_widget(name, object_name));
  }
  void type_duration(const QString& name, const QString& text) {
    QComboBox* box = combo(name, "duration");
    box->lineEdit()->setText(text);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
  }
};

TEST_F(MediaRowsTest, RowsShowKindPositionSizeDurationAndSound) {
  add_alerts();
  EXPECT_EQ(names("media"), (std::vector<QString>{"Wave", "Clip"}));
  EXPECT_EQ(qobject_cast<QLabel*>(row_widget("Clip", "kind_mark"))->text(), u("\U0001F39E"));
  EXPECT_EQ(qobject_cast<QLabel*>(row_widget("Wave", "kind_mark"))->text(), u("\U0001F5BC"));
  EXPECT_EQ(combo("Wave", "position")->count(), 9);
  EXPECT_EQ(combo("Wave", "position")->currentText(), "center");
  EXPECT_EQ(combo("Wave", "size")->count(), 20);
  EXPECT_EQ(combo("Wave", "size")->currentText(), "40%");
  // An image offers no "Auto" entry, but an image stored with 0 still shows it.
  EXPECT_EQ(combo("Wave", "duration")->findText(u("Auto (match video)")), -1);
  EXPECT_EQ(combo("Wave", "duration")->currentText(), u("Auto (match video)"));
  EXPECT_EQ(combo("Clip", "duration")->itemText(0), u("Auto (match video)"));
  EXPECT_EQ(combo("Clip", "duration")->count(), 12);
  EXPECT_EQ(combo("Clip", "sound")->currentText(), "No sound");  // its sound is gone
  EXPECT_EQ(combo("Clip", "sound")->itemText(1), "Chime");
}

TEST_F(MediaRowsTest, DurationTextIsParsedAndStored) {
  add_alerts();
  type_duration("Clip", "2.5 s");
  EXPECT_DOUBLE_EQ(media::get_media("Clip")->duration, 2.5);
  EXPECT_EQ(combo("Clip", "duration")->currentText(), "2.5s");
  type_duration("Clip", "auto please");
  EXPECT_DOUBLE_EQ(media::get_media("Clip")->duration, 0.0);
  EXPECT_EQ(combo("Clip", "duration")->currentText(), u("Auto (match video)"));
  type_duration("Clip", "banana");
  EXPECT_EQ(status(), "Duration: type a number of seconds, or pick Auto.");
  EXPECT_DOUBLE_EQ(media::get_media("Clip")->duration, 0.0);
  EXPECT_EQ(combo("Clip", "duration")->currentText(), "banana");  // the typed text stays
  EXPECT_EQ(changes, 0);
}

TEST_F(MediaRowsTest, PerItemChoicesStoreWithoutAChangeReport) {
  add_alerts();
  QComboBox* size = combo("Wave", "size");
  size->setCurrentIndex(size->findText("75%"));
  emit size->textActivated("75%");
  EXPECT_EQ(media::get_media("Wave")->size, 75);
  EXPECT_EQ(combo("Wave", "size")->currentText(), "75%");

  QComboBox* position = combo("Wave", "position");
  emit position->textActivated("top-left");
  EXPECT_EQ(media::get_media("Wave")->position, "top-left");

  QComboBox* sound = combo("Wave", "sound");
  emit sound->activated(sound->findText("Chime"));
  EXPECT_EQ(media::get_media("Wave")->sound, "Chime");
  sound = combo("Wave", "sound");
  EXPECT_EQ(sound->currentText(), "Chime");
  emit sound->activated(0);  // "No sound"
  EXPECT_EQ(media::get_media("Wave")->sound, "");

  QTest::mouseClick(qobject_cast<QPushButton*>(row_widget("Clip", "test_btn")), Qt::LeftButton);
  EXPECT_EQ(tested, std::vector<std::string>{"media:Clip"});
  EXPECT_EQ(changes, 0);
}

TEST(LibraryUiRules, DurationParsing) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"", 0.0},
      {"  ", 0.0},
      {"Auto (match video)", 0.0},
      {"AUTO please", 0.0},
      {"5s", 5.0},
      {"2.5 s", 2.5},
      {"12", 12.0},
      {" 7.25ss ", 7.25},
      {"-3", -3.0},
      {"banana", {}},
      {"5 sec", {}},
      {"s", {}},
      {"nan", {}},
      {"inf", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media::parse_duration(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(LibraryUiRules, LabelsAndDefaultNames) {
  EXPECT_EQ(library_ui::dur_label(5.0), "5s");
  EXPECT_EQ(library_ui::dur_label(2.5), "2.5s");
  EXPECT_EQ(library_ui::dur_label(30), "30s");
  EXPECT_EQ(library_ui::default_name("/x/My Voice Clip.wav", 40, "Voice"), "My Voice Clip");
  EXPECT_EQ(library_ui::default_name("", 40, "Voice"), "Voice");
  EXPECT_EQ(library_ui::default_name("/x/" + std::string(60, 'a') + ".gif", 40, "Alert"),
            std::string(40, 'a'));
  EXPECT_EQ(library_ui::default_name("/x/" + std::string(60, 'a') + ".wav", 0, "V"),
            std::string(60, 'a'));
  // Cut on characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 45; ++i) umlauts += "\u00e4";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\u00e4";
  EXPECT_EQ(library_ui::default_name("/x/" + umlauts + ".wav", 40, "Voice"), forty);
}

}  // namespace
}  // namespace lirra
