#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The word blocklist: words the application refuses to read aloud, in blocklist.json of the
// data folder. Matching is case-insensitive substring containment with full Unicode
// lower-casing, so a blocked word also trips every longer word that holds it. Every call reads
// the file afresh; changes hold the file's lock file, so other processes wait too, and replace
// the file atomically.
namespace lirra::blocklist {

namespace fs = std::filesystem;

fs::path file_path();

// The stored words in the order of adding (non-strings and blank entries dropped).
std::vector<std::string> list_words();
// Adds the trimmed word unless it is blank or already present ignoring case; true when added.
bool add_word(const std::string& word);
// Merges a batch (trimmed; blanks and words present ignoring case skipped, also within the
// batch); writes once, only when something was added. Returns how many were added.
int add_words(const std::vector<std::string>& words);
// Removes every word equal to the trimmed word ignoring case; the file is written also when
// nothing matched. Returns how many went.
int remove_word(const std::string& word);
// The three changes above throw lirra::Error when the file cannot be read or written.

// The starter lists, in the order they are offered.
std::vector<std::string> preset_names();
// A fresh copy of a starter list; empty for an unknown name.
std::vector<std::string> preset(const std::string& name);

// The first word of `words`, in list order, whose lower-case form occurs in the lower-cased
// text; nullopt for an empty text or list, or when none occurs. Empty words are skipped.
std::optional<std::string> first_blocked(std::string_view text,
                                         const std::vector<std::string>& words);
// first_blocked against the stored list, read fresh.
std::optional<std::string> blocked_word(std::string_view text);
bool is_blocked(std::string_view text);

}  // namespace lirra::blocklist
