#pragma once

#include <array>
#include <span>
#include <string_view>

// The two starter blocklists. Matching does not fold accents, so two Finnish words with ä are
// also listed with a plain a, the way they are often typed.
namespace lirra::blocklist {

struct StarterList {
  std::string_view name;
  std::span<const std::string_view> words;
};

inline constexpr std::array<std::string_view, 25> ENGLISH_WORDS{
    "fuck",    "shit",    "bitch", "cunt",  "cocksucker", "dickhead", "pussy", "whore",  "slut",
    "bastard", "asshole", "jizz",  "twat",  "wanker",     "nigger",   "nigga", "faggot", "dyke",
    "tranny",  "retard",  "kike",  "chink", "wetback",    "gook",     "beaner"};

inline constexpr std::array<std::string_view, 27> FINNISH_WORDS{
    "vittu",    "perkele", "saatana",    "paska",     "jumalauta", "helvetti",  "kusip\u00e4\u00e4",
    "kusipaa",  "mulkku",  "kyrp\u00e4", "kyrpa",     "huora",     "lutka",     "narttu",
    "runkkari", "pillu",   "hintti",     "transu",    "neekeri",   "mutakuono", "mongoloidi",
    "homppeli", "pervo",   "nussi",      "mulkvisti", "kulli",     "tussu"};

inline constexpr std::array<StarterList, 2> STARTER_LISTS{{
    {"English", ENGLISH_WORDS},
    {"Finnish (suomi)", FINNISH_WORDS},
}};

}  // namespace lirra::blocklist
