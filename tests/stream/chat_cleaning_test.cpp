// Chat cleaning: one table over what viewers actually type, the switches one by one, and the
// frame members it reads.

#include <gtest/gtest.h>

#include "stream/chat_cleaning.h"
#include "stream/viewer_event.h"

namespace lirra::stream {
namespace {

using Fragments = std::vector<ChatFragment>;

ViewerEvent chat(std::string message, Fragments fragments = {}, std::string user = "Ann") {
  ViewerEvent evt;
  evt.kind = "chat";
  evt.user = std::move(user);
  evt.message = std::move(message);
  evt.fragments = std::move(fragments);
  return evt;
}

ViewerEvent from_login(std::string login, std::string user, std::string message) {
  ViewerEvent evt = chat(std::move(message), {}, std::move(user));
  evt.user_login = std::move(login);
  return evt;
}

ViewerEvent of_kind(std::string kind, std::optional<std::string> message, Fragments f = {}) {
  ViewerEvent evt = chat("", std::move(f));
  evt.kind = std::move(kind);
  evt.message = std::move(message);
  return evt;
}

std::string repeat(const std::string& piece, int times, const std::string& gap = "") {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? gap : "") + piece;
  return out;
}

const std::string E_ACUTE = "e\xcc\x81";                            // e + combining acute
const std::string A_UMLAUT = "\xc3\xa4";                            // ä, one code point
const std::string JOY = "\xf0\x9f\x98\x82";                         // 😂
const std::string THUMB_DARK = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbf";  // 👍🏿 (with a modifier)
const std::string SHALOM = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";      // שלום
const std::string MARHABA = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7";  // مرحبا

TEST(ChatCleaning, Table) {
  const struct {
    const char* name;
    ViewerEvent evt;
    std::optional<std::string> cleaned;
  } cases[] = {
      {"plain text", chat("hello there"), "hello there"},
      {"white space collapses", chat("  hello \t there  "), "hello there"},
      {"emote only",
       chat("Kappa Kappa PogChamp", {{"emote", "Kappa"},
                                     {"text", " "},
                                     {"emote", "Kappa"},
                                     {"text", " "},
                                     {"emote", "PogChamp"}}),
       std::nullopt},
      {"emote in the middle",
       chat("nice Kappa play", {{"text", "nice "}, {"emote", "Kappa"}, {"text", " play"}}),
       "nice play"},
      {"emote glued to words", chat("aKappab", {{"text", "a"}, {"emote", "Kappa"}, {"text", "b"}}),
       "a b"},
      {"emote names without fragments are not guessed", chat("Kappa Kappa PogChamp"),
       "Kappa Kappa PogChamp"},
      {"cheermotes",
       chat("Cheer100 great stream Cheer50",
            {{"cheermote", "Cheer100"}, {"text", " great stream "}, {"cheermote", "Cheer50"}}),
       "great stream"},
      {"unknown fragment type read as text",
       chat("hi sparkle", {{"text", "hi "}, {"text", "sparkle"}}), "hi sparkle"},
      {"fragments that do not match the message are not trusted",
       chat("hello Kappa", {{"text", "bye "}, {"emote", "Kappa"}}), "hello Kappa"},
      {"fragments shorter than the message are not trusted",
       chat("hello Kappa there", {{"text", "hello "}, {"emote", "Kappa"}}), "hello Kappa there"},
      {"https link", chat("look https://example.com/clip?id=5 wow"), "look link wow"},
      {"http link in brackets", chat("(http://example.com)."), "(link)."},
      {"link without a scheme", chat("clips at twitch.tv/ann/clip/abc"), "clips at link"},
      {"www link", chat("go to www.example.org now"), "go to link now"},
      {"bare domain without a path is a word", chat("I love example.com"), "I love example.com"},
      {"e-mail address is not a link", chat("mail bob@example.com/x please"),
       "mail bob@example.com/x please"},
      {"a fraction is not a link", chat("1/2 of 3.5/4 km/h"), "1/2 of 3.5/4 km/h"},
      {"command", chat("!discord"), std::nullopt},
      {"command after blanks", chat("   !so ann"), std::nullopt},
      {"tts command is read", chat("!tts hello"), "!tts hello"},
      {"tts command in upper case", chat("!TTS hello"), "!TTS hello"},
      {"exclamations are not a command", chat("!!! wow"), "!!! wow"},
      {"bot", chat("Follow the channel!", {}, "Nightbot"), std::nullopt},
      {"bot with different case", chat("hi", {}, "NIGHTBOT"), std::nullopt},
      {"bot by login", from_login("streamelements", "SE", "hi"), std::nullopt},
      {"viewer with a bot-like name", chat("hi", {}, "Nightbot_fan"), "hi"},
      {"repeated letters", chat("aaaaaaaaaa"), "aaaa"},
      {"four letters stay", chat("hmmmm"), "hmmmm"},
      {"repeated letter with a combining mark", chat("caf" + repeat(E_ACUTE, 8)),
       "caf" + repeat(E_ACUTE, 4)},
      {"repeated emoji", chat(repeat(JOY, 9)), repeat(JOY, 4)},
      {"repeated emoji with a skin tone", chat(repeat(THUMB_DARK, 6)), repeat(THUMB_DARK, 4)},
      {"Finnish \xc3\xa4", chat("h" + repeat(A_UMLAUT, 7) + "t"), "h" + repeat(A_UMLAUT, 4) + "t"},
      {"word repeated 10 times", chat(repeat("spam", 10, " ")), "spam spam spam"},
      {"word repeated in mixed case", chat("LOL lol Lol lOl LOL ok"), "LOL lol Lol ok"},
      {"three words stay", chat("go go go team"), "go go go team"},
      {"spam cut is still read", chat(repeat("a", 40) + " " + repeat("hi", 5, " ")),
       "aaaa hi hi hi"},
      {"mention", chat("@Ann_22 thanks!"), "Ann_22 thanks!"},
      {"mention fragment", chat("hey @bob", {{"text", "hey "}, {"mention", "@bob"}}), "hey bob"},
      {"lone at sign stays", chat("meet @ 5"), "meet @ 5"},
      {"right-to-left text", chat(SHALOM + " @" + SHALOM + " " + MARHABA),
       SHALOM + " " + SHALOM + " " + MARHABA},
      {"right-to-left repeats", chat(repeat("\xd7\x9e", 9)), repeat("\xd7\x9e", 4)},
      {"empty result is not read", chat("Kappa", {{"emote", "Kappa"}}), std::nullopt},
      {"blank message is not read", chat("   "), std::nullopt},
      {"cheer keeps its announcement without a message",
       of_kind("cheer", "Cheer100", {{"cheermote", "Cheer100"}}), ""},
      {"sub message cleaned too", of_kind("sub", "see https://x.io/a aaaaaaaa"), "see link aaaa"},
      {"follow without a message", of_kind("follow", std::nullopt), ""},
      {"commands only matter in chat", of_kind("cheer", "!hype"), "!hype"},
      {"invalid UTF-8 is replaced, not thrown on", chat("ok \xff\xfe ok"),
       "ok \xef\xbf\xbd\xef\xbf\xbd ok"},
  };
  const ChatRules rules = ChatRules::defaults();
  for (const auto& c : cases) {
    EXPECT_EQ(clean_chat(c.evt, rules), c.cleaned) << c.name;
  }
}

// Each switch turns its own rule off and no other.
TEST(ChatCleaning, EachRuleHasItsOwnSwitch) {
  const ViewerEvent evt =
      chat("!so @bob Kappa see www.x.com aaaaaa",
           {{"text", "!so @bob "}, {"emote", "Kappa"}, {"text", " see www.x.com aaaaaa"}});
  const struct {
    const char* name;
    void (*change)(ChatRules&);
    std::optional<std::string> cleaned;
  } cases[] = {
      {"all on", [](ChatRules&) {}, std::nullopt},
      {"commands read", [](ChatRules& r) { r.skip_commands = false; }, "!so bob see link aaaa"},
      {"emotes read",
       [](ChatRules& r) {
         r.skip_commands = false;
         r.skip_emotes = false;
       },
       "!so bob Kappa see link aaaa"},
      {"other link word",
       [](ChatRules& r) {
         r.skip_commands = false;
         r.link_word = "a link";
       },
       "!so bob see a link aaaa"},
      {"links dropped",
       [](ChatRules& r) {
         r.skip_commands = false;
         r.link_word = "";
       },
       "!so bob see aaaa"},
      {"repeats kept",
       [](ChatRules& r) {
         r.skip_commands = false;
         r.cut_repeats = false;
       },
       "!so bob see link aaaaaa"},
      {"mentions kept",
       [](ChatRules& r) {
         r.skip_commands = false;
         r.mentions_as_names = false;
       },
       "!so @bob see link aaaa"},
  };
  for (const auto& c : cases) {
    ChatRules rules = ChatRules::defaults();
    c.change(rules);
    EXPECT_EQ(clean_chat(evt, rules), c.cleaned) << c.name;
  }
  ChatRules nobody = ChatRules::defaults();
  nobody.ignored_users.clear();
  EXPECT_EQ(clean_chat(chat("hi", {}, "Nightbot"), nobody), "hi");
}

TEST(ChatCleaning, ViewerKeysAndTheIgnoredList) {
  EXPECT_EQ(viewer_key(chat("", {}, "  Ann ")), "ann");
  EXPECT_EQ(viewer_key(from_login("ann_22", "Ann", "")), "ann_22");
  EXPECT_EQ(viewer_key(from_login("UCx9Yz", "Ann", "")), "ucx9yz");
  EXPECT_EQ(viewer_key(from_login("  ", "\xc3\x84nni", "")), "\xc3\xa4nni");  // blank login

  EXPECT_EQ(parse_user_list("Nightbot\r\n\n  @Moobot \nnightbot\n\xc3\x84NNI"),
            (std::vector<std::string>{"nightbot", "moobot", "\xc3\xa4nni"}));
  EXPECT_EQ(format_user_list({"a", "b"}), "a\nb");
  EXPECT_EQ(ChatRules::defaults().ignored_users.size(), DEFAULT_IGNORED_USERS.size());
  EXPECT_EQ(ChatRules::defaults().ignored_users[5], "sery_bot");
}

// A message of 100,000 characters is cleaned whole, without a crash and in one pass.
TEST(ChatCleaning, HugeMessagesAreCleaned) {
  const std::string huge = repeat("word" + std::to_string(7) + " https://a.io/x " + JOY, 6000);
  const auto cleaned = clean_chat(chat(huge), ChatRules::defaults());
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->find("https"), std::string::npos);
  EXPECT_GT(cleaned->size(), 50000u);
  EXPECT_EQ(clean_chat(chat(std::string(100000, 'x')), ChatRules::defaults()), "xxxx");
}

TEST(ChatCleaning, FragmentsAndViewerFieldsComeFromTheFrame) {
  const auto evt = event_from_message(Json::parse(R"({
    "kind": "chat", "user": "Ann", "message": "hi Kappa @bob",
    "user_login": "ann", "user_id": "1234", "message_id": "m-1",
    "fragments": [{"type": "text", "text": "hi "}, {"type": "emote", "text": "Kappa"},
                  {"type": "sparkle", "text": " "}, 5, {"type": "mention"},
                  {"text": "@bob"}, {"type": 7, "text": ""}]})"));
  ASSERT_TRUE(evt);
  EXPECT_EQ(evt->user_login, "ann");
  EXPECT_EQ(evt->user_id, "1234");
  EXPECT_EQ(evt->message_id, "m-1");
  EXPECT_EQ(
      evt->fragments,
      (Fragments{
          {"text", "hi "}, {"emote", "Kappa"}, {"text", " "}, {"text", "@bob"}, {"text", ""}}));
  EXPECT_EQ(clean_chat(*evt, ChatRules::defaults()), "hi bob");
  // Written back as read.
  EXPECT_EQ(event_from_message(event_to_json(*evt)), evt);

  const auto odd = event_from_message(Json::parse(
      R"({"kind":"chat","user":"Ann","user_login":5,"message_id":[],"fragments":"Kappa"})"));
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->user_login);
  EXPECT_FALSE(odd->message_id);
  EXPECT_TRUE(odd->fragments.empty());
  EXPECT_FALSE(event_to_json(*odd).contains("fragments"));
}

}  // namespace
}  // namespace lirra::stream
