#include "stream/chat_cleaning.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "base/text.h"

namespace lirra::stream {

namespace {

constexpr std::string_view TTS_COMMAND = "!tts";
constexpr std::string_view OPENERS = "([{<\"'";
constexpr std::string_view CLOSERS = ".,;:!?)]}>\"'";

// Where the code point at `at` ends.
size_t next_index(std::string_view text, size_t at) {
  UChar32 c = 0;
  auto pos = static_cast<int32_t>(at);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  return static_cast<size_t>(pos);
}

UChar32 code_point_at(std::string_view text, size_t at) {
  UChar32 c = -1;
  if (at >= text.size()) return c;
  auto pos = static_cast<int32_t>(at);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  return c;
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` starts with the lower-case ASCII `prefix`, in any case.
bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char p, char t) { return p == lower_ascii(t); });
}

bool is_name_char(UChar32 c) {
  return c == '_' || (c >= 0 && u_isalnum(c));
}

bool is_ignored(const ViewerEvent& evt, const std::vector<std::string>& ignored) {
  if (ignored.empty()) return false;
  const std::string key = viewer_key(evt);
  const std::string name = to_lower(trim(evt.user));
  return std::any_of(ignored.begin(), ignored.end(),
                     [&](const std::string& user) { return user == key || user == name; });
}

// "!" and a letter or digit: a chat-bot command, unless it is the TTS command itself.
bool is_other_command(std::string_view message) {
  if (message.size() < 2 || message.front() != '!' || !is_name_char(code_point_at(message, 1))) {
    return false;
  }
  return !starts_with_any_case(message, TTS_COMMAND);
}

// The message without its emote and cheermote fragments. Fragments that do not add up to the
// message exactly are not trusted: the message comes back whole.
std::string without_emotes(const std::string& message, const std::vector<ChatFragment>& fragments) {
  if (fragments.empty()) return message;
  std::string out;
  size_t at = 0;
  for (const ChatFragment& fragment : fragments) {
    if (message.compare(at, fragment.text.size(), fragment.text) != 0) return message;
    at += fragment.text.size();
    // A space keeps the words on either side apart.
    out += fragment.type == "emote" || fragment.type == "cheermote" ? " " : fragment.text;
  }
  return at == message.size() ? out : message;
}

// A host of letters, digits and hyphens in two or more labels, the last one letters (a TLD),
// with an optional port.
bool is_host(std::string_view host) {
  if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    host = host.substr(0, colon);
  }
  size_t labels = 0;
  std::string_view last;
  while (!host.empty()) {
    const size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || !std::all_of(label.begin(), label.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-';
        })) {
      return false;
    }
    ++labels;
    last = label;
    host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  }
  return labels >= 2 && last.size() >= 2 && std::all_of(last.begin(), last.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

bool is_link(std::string_view word) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (word.size() > scheme.size() && starts_with_any_case(word, scheme)) return true;
  }
  // An e-mail address is not a link.
  if (word.find('@') != std::string_view::npos) return false;
  const size_t slash = word.find('/');
  const std::string_view host = word.substr(0, slash);
  if (starts_with_any_case(word, "www.")) return is_host(host);
  return slash != std::string_view::npos && is_host(host);
}

// The same word in any case (full Unicode lower-casing where it is not ASCII).
bool same_word(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return lower_ascii(x) == lower_ascii(y);
           });
  }
  return to_lower(a) == to_lower(b);
}

// One word with its links and mentions rewritten; "" drops it.
std::string rewrite_word(std::string_view word, const ChatRules& rules) {
  const size_t begin = std::min(word.find_first_not_of(OPENERS), word.size());
  const size_t end = std::max(word.find_last_not_of(CLOSERS) + 1, begin);
  const std::string_view core = word.substr(begin, end - begin);
  if (is_link(core)) {
    if (rules.link_word.empty()) return {};
    return std::string(word.substr(0, begin)) + rules.link_word + std::string(word.substr(end));
  }
  if (rules.mentions_as_names && core.size() > 1 && core.front() == '@' &&
      is_name_char(code_point_at(core, 1))) {
    return std::string(word.substr(0, begin)) + std::string(word.substr(begin + 1));
  }
  return std::string(word);
}

std::vector<std::string_view> split_words(std::string_view collapsed) {
  std::vector<std::string_view> words;
  while (!collapsed.empty()) {
    const size_t space = collapsed.find(' ');
    words.push_back(collapsed.substr(0, space));
    if (space == std::string_view::npos) break;
    collapsed.remove_prefix(space + 1);
  }
  return words;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// User-perceived characters of words: bytes for ASCII, ICU's grapheme clusters otherwise. The
// ICU iterator is made on the first word that needs it and then reused.
class Graphemes {
 public:
  // Calls `take(begin, end)` for every character of a word (valid UTF-8).
  template <typename Take>
  void for_each(std::string_view word, Take&& take) {
    if (is_ascii(word)) {
      for (size_t i = 0; i < word.size(); ++i) take(i, i + 1);
      return;
    }
    if (icu::BreakIterator* graphemes = iterator_for(word)) {
      for (int32_t start = graphemes->first(), end = graphemes->next();
           end != icu::BreakIterator::DONE; start = end, end = graphemes->next()) {
        take(static_cast<size_t>(start), static_cast<size_t>(end));
      }
      return;
    }
    // No segmentation data: code points are the next best thing.
    for (size_t i = 0; i < word.size();) {
      const size_t start = i;
      i = next_index(word, i);
      take(start, i);
    }
  }

 private:
  icu::BreakIterator* iterator_for(std::string_view word) {
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator_) {
      iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) iterator_.reset();
    }
    if (!iterator_) return nullptr;
    text_.reset(
        utext_openUTF8(text_.release(), word.data(), static_cast<int64_t>(word.size()), &status));
    if (U_SUCCESS(status)) iterator_->setText(text_.get(), status);
    return U_SUCCESS(status) ? iterator_.get() : nullptr;
  }

  std::unique_ptr<icu::BreakIterator> iterator_;
  std::unique_ptr<UText, decltype(&utext_close)> text_{nullptr, utext_close};
};

// A grapheme never spans a space, and a run of one is broken by a space: each word is cut apart.
std::string cut_char_runs(std::string_view collapsed) {
  std::string out;
  out.reserve(collapsed.size());
  Graphemes graphemes;
  for (const std::string_view word : split_words(collapsed)) {
    if (!out.empty()) out += ' ';
    std::string_view previous;
    size_t run = 0;
    graphemes.for_each(word, [&](size_t begin, size_t end) {
      const std::string_view grapheme = word.substr(begin, end - begin);
      run = grapheme == previous ? run + 1 : 1;
      previous = grapheme;
      if (run <= MAX_CHAR_RUN) out.append(grapheme);
    });
  }
  return out;
}

std::string cut_word_runs(std::string_view collapsed) {
  std::string out;
  out.reserve(collapsed.size());
  std::string_view previous;
  size_t run = 0;
  for (const std::string_view word : split_words(collapsed)) {
    run = run > 0 && same_word(word, previous) ? run + 1 : 1;
    previous = word;
    if (run > MAX_WORD_RUN) continue;
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

}  // namespace

ChatRules ChatRules::defaults() {
  ChatRules rules;
  for (const char* user : DEFAULT_IGNORED_USERS) rules.ignored_users.push_back(to_lower(user));
  return rules;
}

std::string viewer_key(const ViewerEvent& evt) {
  const std::string login = evt.user_login ? trim(*evt.user_login) : std::string();
  return to_lower(login.empty() ? trim(evt.user) : login);
}

std::vector<std::string> parse_user_list(std::string_view text) {
  std::vector<std::string> users;
  for (const std::string& line : split_lines(text)) {
    std::string user = trim(line);
    if (!user.empty() && user.front() == '@') user = trim(user.substr(1));
    if (user.empty()) continue;
    user = to_lower(user);
    if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
  }
  return users;
}

std::string format_user_list(const std::vector<std::string>& users) {
  std::string text;
  for (const std::string& user : users) text += (text.empty() ? "" : "\n") + user;
  return text;
}

std::optional<std::string> clean_chat(const ViewerEvent& evt, const ChatRules& rules) {
  const bool chat = evt.kind == "chat";
  if (chat && is_ignored(evt, rules.ignored_users)) return std::nullopt;
  std::string raw = evt.message.value_or("");
  if (!is_valid_utf8(raw)) raw = sanitize_utf8(raw);
  if (chat && rules.skip_commands && is_other_command(trim(raw))) return std::nullopt;

  const std::string text = rules.skip_emotes ? without_emotes(raw, evt.fragments) : raw;
  const std::string collapsed = collapse_whitespace(text);
  std::vector<std::string> words;
  for (const std::string_view word : split_words(collapsed)) {
    words.push_back(rewrite_word(word, rules));
  }
  std::string cleaned = join(words);
  if (rules.cut_repeats) cleaned = cut_word_runs(cut_char_runs(cleaned));
  if (chat && cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace lirra::stream
