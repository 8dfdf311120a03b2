#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/viewer_event.h"

// Chat read the way a streamer wants: emotes, links, other bots' commands, ignored viewers and
// spam left out before a viewer's message is worded. Pure functions; the router applies them
// after the blocklist has seen the raw text.
namespace lirra::stream {

// The bots most channels run, ignored until the streamer edits the list.
inline constexpr std::array<const char*, 8> DEFAULT_IGNORED_USERS{
    "Nightbot", "StreamElements", "Streamlabs", "Moobot",
    "Fossabot", "Sery_Bot",       "Wizebot",    "Botrix"};
inline constexpr const char* DEFAULT_LINK_WORD = "link";

// Runs longer than these are cut to them.
inline constexpr size_t MAX_CHAR_RUN = 4;
inline constexpr size_t MAX_WORD_RUN = 3;

// One service's rules; every switch is on by default.
struct ChatRules {
  bool skip_emotes = true;                    // emote and cheermote fragments left out
  std::string link_word = DEFAULT_LINK_WORD;  // what a link is read as; "" drops it
  bool skip_commands = true;                  // "!word" lines other than !tts are not read
  std::vector<std::string> ignored_users;     // viewer keys, lower case
  bool cut_repeats = true;                    // "aaaaaa" -> "aaaa", a word 3 times at most
  bool mentions_as_names = true;              // "@name" -> "name"

  static ChatRules defaults();
};

// The key a viewer is known by: the login (YouTube: the author's channel id) when the frame
// carries one, else the display name; lower case either way.
std::string viewer_key(const ViewerEvent& evt);

// The ignored-viewers field as typed, one login a line: each trimmed, lower-cased and without a
// leading "@"; blank lines dropped.
std::vector<std::string> parse_user_list(std::string_view text);
// The list as the field shows it: one a line.
std::string format_user_list(const std::vector<std::string>& users);

// The event's message cleaned by the rules, ready for its template, with its white space
// collapsed. nullopt means the event is not read at all: a chat line from an ignored viewer (by
// key or display name), a command ("!" and a letter or digit, other than "!tts" in any case), or
// one that cleaning leaves empty (only emotes, say). Other kinds always come back, with "" when
// they carry no message: their announcement stands on its own.
//
// Emotes are known only from the frame's fragments, and only when the fragments' texts add up to
// the message; nothing is guessed from words. A link (an http(s):// or www. address, or a bare
// domain with a path; never an e-mail address) is read as the link word. A run of one character
// (a letter with its marks, an emoji with its modifiers) longer than MAX_CHAR_RUN is cut to it,
// then a run of one word (any case) longer than MAX_WORD_RUN.
std::optional<std::string> clean_chat(const ViewerEvent& evt, const ChatRules& rules);

}  // namespace lirra::stream
