#include "library/viewer_voices.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "library/manifest.h"
#include "library/voices.h"
#include "store/paths.h"

namespace lirra::viewer_voices {

namespace {

std::optional<ViewerEntry> entry_of(const Json& row) {
  const std::string login = normal_key(library::text_member(row, "login"));
  if (login.empty()) return std::nullopt;
  return ViewerEntry{login, trim(library::text_member(row, "voice")),
                     trim(library::text_member(row, "nick"))};
}

Json row_of(const ViewerEntry& entry) {
  return Json{{"login", entry.login}, {"voice", entry.voice}, {"nick", entry.nick}};
}

std::string checked_key(std::string_view login) {
  std::string key = normal_key(login);
  if (key.empty()) throw Error("a viewer's login must not be empty");
  return key;
}

// Applies `edit` to the viewer's entry (a fresh one when there is none) under the file's lock.
// Rows that cannot be read are left as they are.
ViewerEntry change_entry(const std::string& key, const std::function<void(ViewerEntry&)>& edit) {
  ViewerEntry result{key, "", ""};
  library::modify_manifest(file_path(), [&](Json& list) {
    Json kept = Json::array();
    bool placed = false;
    for (Json& row : list) {
      const auto entry = entry_of(row);
      if (!entry || entry->login != key) {
        kept.push_back(std::move(row));
        continue;
      }
      if (placed) continue;  // a second row of the key goes with the change
      result = *entry;
      edit(result);
      placed = true;
      if (!result.voice.empty() || !result.nick.empty()) kept.push_back(row_of(result));
    }
    if (!placed) {
      edit(result);
      if (!result.voice.empty() || !result.nick.empty()) kept.push_back(row_of(result));
    }
    list = std::move(kept);
    return true;
  });
  return result;
}

}  // namespace

fs::path file_path() {
  return user_data_dir() / "viewer_voices.json";
}

std::string normal_key(std::string_view login) {
  std::string key = trim(login);
  if (!key.empty() && key.front() == '@') key = trim(std::string_view(key).substr(1));
  return to_lower(first_chars(key, MAX_KEY_CHARS));
}

std::vector<ViewerEntry> list_entries() {
  std::vector<ViewerEntry> entries;
  for (const Json& row : library::read_array(file_path())) {
    auto entry = entry_of(row);
    if (!entry) continue;
    const bool seen = std::any_of(entries.begin(), entries.end(),
                                  [&](const ViewerEntry& e) { return e.login == entry->login; });
    if (!seen) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<ViewerEntry> find(std::string_view login) {
  const std::string key = normal_key(login);
  if (key.empty()) return std::nullopt;
  for (ViewerEntry& entry : list_entries()) {
    if (entry.login == key) return std::move(entry);
  }
  return std::nullopt;
}

ViewerEntry set_voice(std::string_view login, std::string_view voice) {
  const std::string name = trim(voice);
  return change_entry(checked_key(login), [&](ViewerEntry& entry) { entry.voice = name; });
}

ViewerEntry set_nick(std::string_view login, std::string_view nick) {
  const std::string name = first_chars(collapse_whitespace(nick), MAX_NICK_CHARS);
  return change_entry(checked_key(login), [&](ViewerEntry& entry) { entry.nick = name; });
}

bool clear(std::string_view login) {
  const std::string key = checked_key(login);
  bool removed = false;
  library::modify_manifest(file_path(), [&](Json& list) {
    Json kept = Json::array();
    for (Json& row : list) {
      const auto entry = entry_of(row);
      if (entry && entry->login == key) {
        removed = true;
      } else {
        kept.push_back(std::move(row));
      }
    }
    list = std::move(kept);
    return removed;
  });
  return removed;
}

std::vector<std::string> voice_choices() {
  std::vector<std::string> names = voices::preset_names();
  names.emplace_back(RANDOM_VOICE);
  for (const voices::VoiceInfo& voice : voices::list_voices()) names.push_back(voice.name);
  return names;
}

std::optional<std::string> pick_voice(std::string_view key, const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  // FNV-1a: the same number on every platform and in every run, unlike std::hash.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return names[hash % names.size()];
}

}  // namespace lirra::viewer_voices
