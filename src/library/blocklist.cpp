#include "library/blocklist.h"

#include <mutex>
#include <unordered_set>

#include "base/json.h"
#include "base/text.h"
#include "core/paths.h"
#include "library/blocklist_presets.h"
#include "library/manifest.h"

namespace lirra::blocklist {

namespace {

// The process-wide lock of blocklist.json.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

void write_words(const std::vector<std::string>& words) {
  library::write_manifest(file_path(), Json(words));
}

}  // namespace

fs::path file_path() {
  return user_data_dir() / "blocklist.json";
}

std::vector<std::string> list_words() {
  std::vector<std::string> words;
  for (const Json& entry : library::read_array(file_path())) {
    if (!entry.is_string()) continue;
    std::string word = trim(entry.get<std::string>());
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

bool add_word(const std::string& word) {
  return add_words({word}) > 0;
}

int add_words(const std::vector<std::string>& batch) {
  const std::lock_guard lock(file_mutex());
  std::vector<std::string> words = list_words();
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
  const std::lock_guard lock(file_mutex());
  const std::string unwanted = to_lower(trim(word));
  std::vector<std::string> kept;
  int removed = 0;
  for (std::string& stored : list_words()) {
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
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (haystack.find(to_lower(word)) != std::string::npos) return word;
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
