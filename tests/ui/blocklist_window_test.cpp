#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "base/files.h"
#include "library/blocklist.h"
#include "test_env.h"
#include "ui/blocklist_window.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

QString utf8(const char* text) {
  return QString::fromUtf8(text);
}

class BlocklistWindowTest : public ::testing::Test {
 protected:
  void open() {
    window = new BlocklistWindow(&owner);
    window->show();
  }
  void TearDown() override {
    if (window) window->close();
  }
  std::vector<QString> words() {
    testing::pump();
    return testing::texts_of<QLabel>(list()->widget(), "word");
  }
  std::vector<QString> empty_lines() {
    testing::pump();
    return testing::texts_of<QLabel>(list()->widget(), "empty_line");
  }
  QScrollArea* list() { return window->findChild<QScrollArea*>("word_list"); }
  QString status() { return window->status()->text(); }
  void type_and_add(const QString& text) {
    window->entry()->setText(text);
    QTest::mouseClick(window->findChild<QPushButton*>("add_btn"), Qt::LeftButton);
  }

  testing::ScopedDataHome home;
  QWidget owner;
  QPointer<BlocklistWindow> window;
};

TEST_F(BlocklistWindowTest, OpensAsATransientToolWindowWithItsTexts) {
  open();
  EXPECT_EQ(window->windowTitle(), "Blocked words");
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->parentWidget(), &owner);  // transient for the main window
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(window->size(), QSize(380, 460));
  EXPECT_EQ(empty_lines(), std::vector<QString>{"No blocked words yet."});
  EXPECT_EQ(window->entry()->placeholderText(), "Add a word or phrase to block");
  EXPECT_EQ(window->preset_menu()->itemText(0), "English");
  EXPECT_EQ(window->preset_menu()->itemText(1), "Finnish (suomi)");
  EXPECT_NE(testing::find_by_text<QLabel>(window, "Words Lirra will never read aloud"), nullptr);
  EXPECT_NE(
      testing::find_by_text<QLabel>(
          window, utf8("Case-insensitive, and matches inside words too (blocking \u201cspam\u201d "
                       "also blocks \u201cspammy\u201d). A blocked channel-point redemption is "
                       "refunded; a blocked chat/cheer/sub line is skipped.")),
      nullptr);
  QTest::qWait(80);  // the entry takes the focus shortly after opening
  EXPECT_EQ(QApplication::focusWidget(), window->entry());
}

TEST_F(BlocklistWindowTest, AddingKeepsTheFirstFormAndAlwaysConfirms) {
  open();
  type_and_add("  Spam ");
  EXPECT_EQ(status(), utf8("Blocking \u201cSpam\u201d."));
  EXPECT_TRUE(window->entry()->text().isEmpty());
  window->entry()->setText("spam");
  QTest::keyClick(window->entry(), Qt::Key_Return);  // Return acts as Add
  EXPECT_EQ(status(), utf8("Blocking \u201cspam\u201d."));
  EXPECT_EQ(words(), std::vector<QString>{"Spam"});
  EXPECT_EQ(blocklist::list_words(), std::vector<std::string>{"Spam"});

  type_and_add("    ");  // blank: nothing, and no new message
  EXPECT_EQ(status(), utf8("Blocking \u201cspam\u201d."));
  EXPECT_EQ(words(), std::vector<QString>{"Spam"});
}

TEST_F(BlocklistWindowTest, StarterListMergesOnceThenSaysItIsThere) {
  open();
  auto* add_list = window->findChild<QPushButton*>("add_list_btn");
  QTest::mouseClick(add_list, Qt::LeftButton);
  const size_t english = blocklist::preset("English").size();
  EXPECT_EQ(status(), QString("Added %1 word(s) from the English starter list.").arg(english));
  EXPECT_EQ(words().size(), english);
  QTest::mouseClick(add_list, Qt::LeftButton);
  EXPECT_EQ(status(), "All English starter words are already in your list.");
  EXPECT_EQ(words().size(), english);
}

TEST_F(BlocklistWindowTest, RemoveTakesEveryCaseVariant) {
  write_file_atomic(blocklist::file_path(), R"(["Spam", "eggs", "SPAM"])");
  open();
  EXPECT_EQ(words(), (std::vector<QString>{"Spam", "eggs", "SPAM"}));
  QTest::mouseClick(testing::find_by_text<QPushButton>(list()->widget(), "Remove"), Qt::LeftButton);
  EXPECT_EQ(status(), utf8("Removed \u201cSpam\u201d."));
  EXPECT_EQ(words(), std::vector<QString>{"eggs"});
  QTest::mouseClick(testing::find_by_text<QPushButton>(list()->widget(), "Remove"), Qt::LeftButton);
  EXPECT_EQ(empty_lines(), std::vector<QString>{"No blocked words yet."});
}

TEST_F(BlocklistWindowTest, AFailedSaveIsShownAndKeepsTheTypedWord) {
  // A folder where the file should be: reading finds no words, every write fails.
  std::filesystem::create_directories(blocklist::file_path() / "in_the_way");
  open();
  type_and_add("spam");
  EXPECT_TRUE(status().startsWith("Could not save the blocklist: ")) << status().toStdString();
  EXPECT_EQ(window->entry()->text(), "spam");
  QTest::mouseClick(window->findChild<QPushButton*>("add_list_btn"), Qt::LeftButton);
  EXPECT_TRUE(status().startsWith("Could not save the blocklist: ")) << status().toStdString();
  EXPECT_EQ(empty_lines(), std::vector<QString>{"No blocked words yet."});
}

}  // namespace
}  // namespace lirra
