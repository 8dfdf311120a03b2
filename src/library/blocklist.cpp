#include "library/blocklist.h"

#include <algorithm>
#include <unordered_set>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "library/blocklist_presets.h"
#include "library/manifest.h"
#include "store/paths.h"

namespace lirra::blocklist {

namespace {

// Throws lirra::Error: the window must not confirm a word that was never stored.
void write_words(const std::vector<std::string>& words) {
  library::save_manifest(file_path(), Json(words));
}

// Trimmed; blanks dropped. Most words need no trimming: skip the Unicode walk for them.
void keep_word(std::vector<std::string>& words, std::string value) {
  const auto plain_edge = [](char c) { return c > ' ' && c < 0x7F; };
  if (value.empty()) return;
  if (!plain_edge(value.front()) || !plain_edge(value.back())) value = trim(value);
  if (!value.empty()) words.push_back(std::move(value));
}

// Every live line reads the whole list, so the file is read without building a JSON document:
// the strings of the top-level array are collected as they are parsed. Anything else (a
// non-array, nested values, a syntax error) reads as documented: the entry or the file is
// dropped.
class WordCollector : public nlohmann::json_sax<Json> {
 public:
  std::vector<std::string> words;
  bool top_is_array = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& value) override {
    if (depth_ == 1 && top_is_array) keep_word(words, std::move(value));
    return true;
  }
  bool start_object(std::size_t) override { return enter(false); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(true); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    words.clear();
    return false;
  }

 private:
  bool enter(bool array) {
    if (depth_++ == 0) top_is_array = array;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

// The file as this application writes it: an array of strings without escapes. Anything else
// (escapes, other values, odd layout) gives nullopt and goes through the full parser.
std::optional<std::vector<std::string>> read_plain_array(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  size_t pos = 0;
  const auto skip_space = [&] {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t')) {
      ++pos;
    }
  };
  const auto take = [&](char c) {
    skip_space();
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  std::vector<std::string> words;
  if (!take('[')) return std::nullopt;
  if (!take(']')) {
    do {
      if (!take('"')) return std::nullopt;
      const size_t start = pos;
      while (pos < text.size() && text[pos] != '"') {
        if (text[pos] == '\\' || static_cast<unsigned char>(text[pos]) < 0x20) return std::nullopt;
        ++pos;
      }
      if (pos >= text.size()) return std::nullopt;
      keep_word(words, std::string(text.substr(start, pos - start)));
      ++pos;
    } while (take(','));
    if (!take(']')) return std::nullopt;
  }
  skip_space();
  if (pos != text.size()) return std::nullopt;
  return words;
}

std::vector<std::string> read_words() {
  const auto text = read_file(file_path());
  if (!text) return {};
  if (auto plain = read_plain_array(*text)) return std::move(*plain);
  WordCollector collector;
  if (!Json::sax_parse(*text, &collector) || !collector.top_is_array) return {};
  return std::move(collector.words);
}

// The stored words as a change must start from: an unreadable file throws rather than reading
// as an empty list that the write would then store.
std::vector<std::string> words_for_change() {
  const auto value =
      library::read_for_change(file_path(), [](const Json& v) { return v.is_array(); });
  std::vector<std::string> words;
  if (!value) return words;
  for (const Json& word : *value) {
    if (word.is_string()) keep_word(words, word.get<std::string>());
  }
  return words;
}

}  // namespace

fs::path file_path() {
  return user_data_dir() / "blocklist.json";
}

std::vector<std::string> list_words() {
  return read_words();
}

bool add_word(const std::string& word) {
  return add_words({word}) > 0;
}

int add_words(const std::vector<std::string>& batch) {
  const FileLock lock(library::lock_path(file_path()));
  std::vector<std::string> words = words_for_change();
  std::unordered_set<std::string> present;
  for (const std::string& word : words) present.insert(to_lower(word));
  int added = 0;
  for (const std::string& raw : batch) {
    std::string word = trim(raw);
    if (word.empty() || !present.insert(to_lower(word)).second) continue;
    words.push_back(std::move(word));
    ++added;
  }
  if (added > 0) write_words(words);
  return added;
}

int remove_word(const std::string& word) {
  const FileLock lock(library::lock_path(file_path()));
  const std::string unwanted = to_lower(trim(word));
  std::vector<std::string> kept;
  int removed = 0;
  for (std::string& stored : words_for_change()) {
    if (to_lower(stored) == unwanted) {
      ++removed;
    } else {
      kept.push_back(std::move(stored));
    }
  }
  write_words(kept);
  return removed;
}

std::vector<std::string> preset_names() {
  std::vector<std::string> names;
  for (const StarterList& list : STARTER_LISTS) names.emplace_back(list.name);
  return names;
}

std::vector<std::string> preset(const std::string& name) {
  for (const StarterList& list : STARTER_LISTS) {
    if (name == list.name) return {list.words.begin(), list.words.end()};
  }
  return {};
}

std::optional<std::string> first_blocked(std::string_view text,
                                         const std::vector<std::string>& words) {
  if (text.empty() || words.empty()) return std::nullopt;
  const std::string haystack = to_lower(text);
  // Which byte pairs occur in the text: a word whose first two bytes are not among them cannot
  // occur, and most words of a long list are ruled out by that one look-up.
  std::vector<bool> pairs(1 << 16);
  for (size_t i = 0; i + 1 < haystack.size(); ++i) {
    pairs[(static_cast<unsigned char>(haystack[i]) << 8) |
          static_cast<unsigned char>(haystack[i + 1])] = true;
  }
  std::string lowered;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    // A word that is already lower-case ASCII is searched as it is, without a copy.
    const bool as_is = std::none_of(word.begin(), word.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
    });
    if (!as_is) lowered = to_lower(word);
    const std::string_view needle = as_is ? std::string_view(word) : std::string_view(lowered);
    if (needle.size() >= 2 && !pairs[(static_cast<unsigned char>(needle[0]) << 8) |
                                     static_cast<unsigned char>(needle[1])]) {
      continue;
    }
    if (haystack.find(needle) != std::string::npos) return word;
  }
  return std::nullopt;
}

std::optional<std::string> blocked_word(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return first_blocked(text, list_words());
}

bool is_blocked(std::string_view text) {
  return blocked_word(text).has_value();
}

}  // namespace lirra::blocklist
