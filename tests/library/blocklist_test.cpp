#include "library/blocklist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "test_env.h"

namespace lirra::blocklist {
namespace {

using testing::ScopedDataHome;

TEST(Blocklist, AddIgnoresCaseDuplicatesAndBlanks) {
  ScopedDataHome home;
  EXPECT_TRUE(add_word("  Spam "));
  EXPECT_FALSE(add_word("spam"));
  EXPECT_FALSE(add_word("   "));
  EXPECT_TRUE(add_word("P\xc3\xa4\xc3\xa4"));   // Pää
  EXPECT_FALSE(add_word("P\xc3\x84\xc3\x84"));  // PÄÄ: the same word under full lower-casing
  EXPECT_EQ(list_words(), (std::vector<std::string>{"Spam", "P\xc3\xa4\xc3\xa4"}));
  EXPECT_EQ(read_file(file_path()).value(), "[\n  \"Spam\",\n  \"P\\u00e4\\u00e4\"\n]");
  EXPECT_EQ(remove_word("SPAM"), 1);
  EXPECT_EQ(list_words(), (std::vector<std::string>{"P\xc3\xa4\xc3\xa4"}));
}

TEST(Blocklist, MatchingTable) {
  const std::vector<std::string> words{"spam", "", "ass", "P\xc3\xa4\xc3\xa4"};
  const struct {
    const char* text;
    std::optional<std::string> word;
  } cases[] = {
      {"SPAMMY text", "spam"},
      {"first class seats", "ass"},  // plain substrings: no word boundaries
      {"hello there", std::nullopt},
      {"", std::nullopt},
      {"on P\xc3\x84\xc3\x84LL\xc3\x84", "P\xc3\xa4\xc3\xa4"},  // full Unicode lower-casing
      {"paa", std::nullopt},                                    // no accent folding
      {"spam and ass", "spam"},                                 // first in list order
  };
  for (const auto& c : cases) EXPECT_EQ(first_blocked(c.text, words), c.word) << c.text;
  EXPECT_EQ(first_blocked("anything", {}), std::nullopt);
  // Words at the very end of the text, of one character, or longer than the text.
  EXPECT_EQ(first_blocked("abc", {"C"}), "C");
  EXPECT_EQ(first_blocked("abcd", {"xy", "cD"}), "cD");
  EXPECT_EQ(first_blocked("ab", {"abc"}), std::nullopt);
  EXPECT_EQ(first_blocked("a", {"a"}), "a");
}

TEST(Blocklist, StoredListIsReadFreshAndLeniently) {
  ScopedDataHome home;
  EXPECT_FALSE(is_blocked("spam"));  // no file
  write_file_atomic(file_path(), R"(["a", 5, "  ", null, {"w": 1}])");
  EXPECT_EQ(list_words(), std::vector<std::string>{"a"});
  EXPECT_EQ(blocked_word("CAT"), "a");
  // Only top-level strings count; Unicode spaces around a word are trimmed.
  write_file_atomic(file_path(), R"(["a", ["b"], {"k": "c"}, "\u00a0d\u3000", "\t"])");
  EXPECT_EQ(list_words(), (std::vector<std::string>{"a", "d"}));
  for (const char* bad : {"{\"words\": [\"a\"]}", "[\"a\"", "", "\"a\""}) {
    write_file_atomic(file_path(), bad);
    EXPECT_TRUE(list_words().empty()) << bad;
    EXPECT_FALSE(is_blocked("a")) << bad;
  }
  EXPECT_FALSE(is_blocked(""));
}

// The words as the full JSON parser reads them: top-level strings, trimmed, blanks dropped.
std::vector<std::string> reference_words(const std::string& text) {
  const auto value = parse_json(text);
  std::vector<std::string> words;
  if (!value || !value->is_array()) return words;
  for (const Json& entry : *value) {
    if (!entry.is_string()) continue;
    const std::string word = trim(entry.get<std::string>());
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// The reader has a fast path for the file as this application writes it; every layout must
// read exactly as the JSON parser reads it.
TEST(Blocklist, ReaderAgreesWithTheJsonParser) {
  ScopedDataHome home;
  const char* texts[] = {
      "[]",
      " [ ] ",
      "[\n  \"Spam\",\n  \"P\\u00e4\\u00e4\"\n]",
      "[\"a\",\"b\"]",
      "\t[ \"  x  \" ,\"y\"\r\n]\n",
      "[\"p\xc3\xa4\xc3\xa4\", \"\xe3\x80\x80z\xe3\x80\x80\"]",  // raw UTF-8, ideographic spaces
      "[\"a\",]",
      "[\"a\"] x",
      "[\"a\" \"b\"]",
      "[\"a\n\"]",
      "[\"a\\\"b\"]",
      "[\"a\xff\"]",
      "\xef\xbb\xbf[\"bom\"]",
      "[\"a\"",
      "[\"\", \"   \"]",
      "[1, \"a\", [\"b\"], {\"c\": \"d\"}, true, null]",
      "{\"a\": \"b\"}",
      "\"a\"",
      "",
  };
  for (const char* text : texts) {
    write_file_atomic(file_path(), text);
    EXPECT_EQ(list_words(), reference_words(text)) << text;
  }
}

TEST(Blocklist, BatchMergeCountsAndWritesOnlyOnChange) {
  ScopedDataHome home;
  const std::vector<std::string> batch{"x", "X", " y ", ""};
  EXPECT_EQ(add_words(batch), 2);
  EXPECT_EQ(list_words(), (std::vector<std::string>{"x", "y"}));
  const auto mtime = fs::last_write_time(file_path());
  EXPECT_EQ(add_words(batch), 0);
  EXPECT_EQ(fs::last_write_time(file_path()), mtime);
  EXPECT_EQ(add_words({}), 0);
}

TEST(Blocklist, RemoveWritesEvenWhenNothingMatched) {
  ScopedDataHome home;
  write_file_atomic(file_path(), "not json");
  EXPECT_EQ(remove_word("nothing"), 0);
  EXPECT_EQ(read_file(file_path()).value(), "[]");
}

TEST(Blocklist, AFailedWriteIsAnErrorNotASilentSuccess) {
  ScopedDataHome home;
  fs::create_directories(file_path() / "in_the_way");  // a folder where the file belongs
  EXPECT_THROW(add_word("spam"), Error);
  EXPECT_THROW(add_words({"a", "b"}), Error);
  EXPECT_THROW(remove_word("spam"), Error);
  EXPECT_TRUE(list_words().empty());
}

TEST(Blocklist, StarterLists) {
  EXPECT_EQ(preset_names(), (std::vector<std::string>{"English", "Finnish (suomi)"}));
  EXPECT_TRUE(preset("German").empty());
  const auto english = preset("English");
  const auto finnish = preset("Finnish (suomi)");
  EXPECT_EQ(english.size(), 25u);
  EXPECT_EQ(finnish.size(), 27u);
  for (const auto* list : {&english, &finnish}) {
    std::set<std::string> lowered;
    for (const std::string& word : *list) {
      EXPECT_EQ(word, trim(word));
      EXPECT_FALSE(word.empty());
      EXPECT_TRUE(lowered.insert(to_lower(word)).second) << "duplicate " << word;
    }
  }
  // Two words with ä also appear spelled with a plain a.
  int doubled = 0;
  for (const std::string& word : finnish) {
    if (word.find("\xc3\xa4") == std::string::npos) continue;
    std::string plain = word;
    for (size_t at; (at = plain.find("\xc3\xa4")) != std::string::npos;) plain.replace(at, 2, "a");
    if (std::find(finnish.begin(), finnish.end(), plain) != finnish.end()) ++doubled;
  }
  EXPECT_EQ(doubled, 2);

  ScopedDataHome home;
  EXPECT_EQ(add_words(english), 25);
  EXPECT_EQ(add_words(english), 0);  // "All English starter words are already in your list."
}

}  // namespace
}  // namespace lirra::blocklist
