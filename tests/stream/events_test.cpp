#include <gtest/gtest.h>

#include "base/error.h"
#include "stream/chat_cooldown.h"
#include "stream/framing.h"
#include "stream/moderation.h"
#include "stream/templates.h"
#include "stream/viewer_event.h"

namespace lirra::stream {
namespace {

using Strings = std::vector<std::string>;

std::string fill_default(const char* kind) {
  return fill_template(*default_template(kind), sample_event(kind));
}

TEST(ViewerEvents, StreamMessagesMapByKindAndControlFramesAreNotEvents) {
  for (const char* text :
       {R"({"kind":"ping"})", R"({"kind":"hello","login":"x"})", R"({"kind":"raid","user":"x"})",
        R"({"user":"x"})", R"({"kind":5})", "[1,2]", "\"chat\"", "null"}) {
    EXPECT_FALSE(event_from_message(Json::parse(text))) << text;
  }

  const auto chat = event_from_message(
      Json::parse(R"({"kind":"chat","user":"Ann","message":"hi","color":"#fff","provider":"yt"})"));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->kind, "chat");
  EXPECT_EQ(chat->provider, "twitch");
  EXPECT_EQ(chat->user, "Ann");
  EXPECT_EQ(chat->message, "hi");

  const auto full = event_from_message(Json::parse(R"({
    "kind":"redemption","user":null,"message":null,"bits":7,"reward":"Hydrate","months":2,
    "tier":"1000","action":"voice:","reward_id":"r1","redemption_id":"d1","alert_id":3,
    "amount":"$1","currency":"EUR","amount_micros":1000000,"user_login":"UCa","user_id":"UCa",
    "message_id":"m1"})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->user, "");
  EXPECT_FALSE(full->message);
  EXPECT_EQ(full->bits, 7);
  EXPECT_EQ(full->reward, "Hydrate");
  EXPECT_EQ(full->months, 2);
  EXPECT_EQ(full->tier, "1000");
  EXPECT_EQ(full->action, "voice:");
  EXPECT_EQ(full->reward_id, "r1");
  EXPECT_EQ(full->redemption_id, "d1");
  EXPECT_EQ(full->alert_id, 3);
  EXPECT_EQ(full->amount, "$1");
  EXPECT_EQ(full->currency, "EUR");
  EXPECT_EQ(full->amount_micros, 1000000);
  EXPECT_EQ(full->user_login, "UCa");
  EXPECT_EQ(full->user_id, "UCa");
  EXPECT_EQ(full->message_id, "m1");
  EXPECT_EQ(event_to_json(*full)["message_id"], "m1");

  // A member of the wrong type is dropped, never thrown on.
  const auto odd = event_from_message(Json::parse(
      R"({"kind":"cheer","user":5,"bits":"lots","message":["x"],"alert_id":1.5,"user_id":7,
        "message_id":{}})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->user, "");
  EXPECT_FALSE(odd->bits);
  EXPECT_FALSE(odd->message);
  EXPECT_FALSE(odd->alert_id);
  EXPECT_FALSE(odd->user_id);
  EXPECT_FALSE(odd->message_id);
  EXPECT_FALSE(event_to_json(*odd).contains("message_id"));
}

TEST(ViewerEvents, TheViewersLoginIdAndTheMessagesIdAreReadAndWrittenAsText) {
  const auto chat = event_from_message(Json::parse(
      R"({"kind":"chat","user":"Ann","user_login":"ann_","user_id":"42","message_id":"m-1"})"));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->user_login, "ann_");
  EXPECT_EQ(chat->user_id, "42");
  EXPECT_EQ(chat->message_id, "m-1");
  const Json out = event_to_json(*chat);
  EXPECT_EQ(out["user_login"], "ann_");
  EXPECT_EQ(out["user_id"], "42");
  EXPECT_EQ(out["message_id"], "m-1");
  // A wrong type counts as absent.
  const auto odd = event_from_message(
      Json::parse(R"({"kind":"chat","user_login":7,"user_id":["x"],"message_id":null})"));
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->user_login || odd->user_id || odd->message_id);
  EXPECT_FALSE(event_to_json(*odd).contains("message_id"));
}

TEST(Moderation, OnlyModerationFramesWithAKnownActionAreActions) {
  struct Case {
    const char* json;
    std::optional<ModerationAction> action;
  };
  const Case cases[] = {
      {R"({"kind":"moderation","action":"delete","message_id":"m-1"})",
       ModerationAction{"delete", "m-1", std::nullopt}},
      {R"({"kind":"moderation","action":"ban","user_login":"troll","message_id":5})",
       ModerationAction{"ban", std::nullopt, "troll"}},
      {R"({"kind":"moderation","action":"clear_user","user_login":"troll"})",
       ModerationAction{"clear_user", std::nullopt, "troll"}},
      {R"({"kind":"moderation","action":"delete"})", ModerationAction{"delete", {}, {}}},
      {R"({"kind":"moderation","action":"timeout","user_login":"troll"})", std::nullopt},
      {R"({"kind":"moderation"})", std::nullopt},
      {R"({"kind":"moderation","action":["ban"]})", std::nullopt},
      {R"({"kind":"chat","action":"ban","user_login":"troll"})", std::nullopt},
      {R"(["moderation"])", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(moderation_from_message(Json::parse(c.json)), c.action) << c.json;
  }
  // Never a viewer event either.
  EXPECT_FALSE(event_from_message(Json::parse(R"({"kind":"moderation","action":"ban"})")));
}

TEST(ViewerEvents, SamplesReadAsTheirDefaultTemplates) {
  EXPECT_EQ(fill_default("chat"), "TestViewer says: Hi! This is a test message from chat.");
  EXPECT_EQ(fill_default("redemption"), "TestViewer redeemed TTS Alert");
  EXPECT_EQ(fill_default("cheer"), "TestViewer cheered 100 bits: Thanks for the great stream!");
  EXPECT_EQ(fill_default("sub"), "TestViewer subscribed for 3 months! Happy to be a subscriber!");
  EXPECT_EQ(fill_default("follow"), "TestViewer is now following!");
  EXPECT_EQ(fill_default("superchat"), "TestViewer sent a Super Chat of $5.00: Love the stream!");
  EXPECT_EQ(fill_default("member"), "TestViewer is now a member! Glad to support the channel!");

  EXPECT_FALSE(sample_event("follow").message);
  EXPECT_FALSE(sample_event("extension").message);
  EXPECT_EQ(sample_event("extension").bits, 100);
  EXPECT_EQ(sample_event("chat", "own text").message, "own text");
  for (const char* kind : _EVENT_KINDS) {
    const auto e = sample_event(kind);
    EXPECT_FALSE(e.action || e.reward_id || e.redemption_id || e.alert_id) << kind;
  }
  EXPECT_THROW(sample_event("raid"), Error);
  EXPECT_FALSE(default_template("extension"));
}

TEST(Templates, FillTable) {
  ViewerEvent typed = sample_event("chat", "  {user} {{x}} }{  ");
  ViewerEvent follow = sample_event("follow");
  ViewerEvent zero = sample_event("cheer");
  zero.bits = 0;
  struct Case {
    const char* templ;
    const ViewerEvent* event;
    const char* expected;
  } cases[] = {
      // A viewer's braces are read as typed; the message is trimmed.
      {"{user} says: {message}", &typed, "TestViewer says: {user} {{x}} }{"},
      {"{{user}}", &typed, "{user}"},
      {"{{{user}}}", &typed, "{TestViewer}"},
      {"}}{{", &typed, "}{"},
      {"{user} cheered {bits} bits", &follow, "TestViewer cheered  bits"},
      {"{bits}", &zero, "0"},
      {"{nosuch}|{tier}|{reward}", &follow, "||"},
      {"{user!r} {user:>5} {user.x} {user[0]}", &follow,
       "TestViewer TestViewer TestViewer TestViewer"},
      // Malformed templates come back unchanged.
      {"{user} says: {message", &typed, "{user} says: {message"},
      {"{}", &typed, "{}"},
      {"{0} says hi", &typed, "{0} says hi"},
      {"a } b {user}", &typed, "a } b {user}"},
      {"{us{er}", &typed, "{us{er}"},
      {"{", &typed, "{"},
      {"", &typed, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_template(c.templ, *c.event), c.expected) << c.templ;
  }
}

TEST(Templates, TierLabels) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"1000", "1"},    {"2000", "2"}, {"3000", "3"},      {"Prime", "Prime"},
      {"Gold", "Gold"}, {"3", "3"},    {std::nullopt, ""}, {"", ""}};
  for (const auto& [tier, label] : cases) EXPECT_EQ(_tier_label(tier), label);
}

TEST(Templates, MigrationUpgradesOnlyUntouchedRedemptionDefaults) {
  EXPECT_EQ(migrate_template("redemption", "{user} redeemed a reward: {message}"),
            "{user} redeemed {reward}");
  EXPECT_EQ(migrate_template("redemption", "{user} lunasti palkinnon: {message}"),
            "{user} redeemed {reward}");
  EXPECT_EQ(migrate_template("chat", "{user} redeemed a reward: {message}"),
            "{user} redeemed a reward: {message}");
  EXPECT_EQ(migrate_template("redemption", "{user} redeemed a reward: {message} "),
            "{user} redeemed a reward: {message} ");
  EXPECT_EQ(migrate_template("cheer", std::nullopt), "{user} cheered {bits} bits: {message}");
  EXPECT_EQ(migrate_template("redemption", std::string()), "");
}

TEST(Framing, FrameSplitTable) {
  const struct {
    const char* line;
    const char* message;
    Strings expected;
  } cases[] = {
      {"Alice says: Hyv\u00e4\u00e4 huomenta",
       "Hyv\u00e4\u00e4 huomenta",
       {"Alice says:", "Hyv\u00e4\u00e4 huomenta"}},
      {"Alice says: hello", "hello", {"Alice says: hello"}},
      {"J\u00e4\u00e4karhu says: Hyv\u00e4\u00e4 huomenta",
       "Hyv\u00e4\u00e4 huomenta",
       {"J\u00e4\u00e4karhu says: Hyv\u00e4\u00e4 huomenta"}},
      {"Hyv\u00e4\u00e4 huomenta", "Hyv\u00e4\u00e4 huomenta", {"Hyv\u00e4\u00e4 huomenta"}},
      {"A says: \u00c4iti ja is\u00e4 t\u00e4ss\u00e4",
       "\u00c4iti ja is\u00e4",
       {"A says:", "\u00c4iti ja is\u00e4", "t\u00e4ss\u00e4"}},
      {"", "", {}},
      {"  \u3000 ", "x", {}},
      {"A says: \u00c4iti ja", "\u00c4iti\u00a0\u00a0  ja", {"A says:", "\u00c4iti ja"}},
      {" A\tsays:\n\u00c4iti   ja ", "\u00c4iti ja", {"A says:", "\u00c4iti ja"}},
      {"Alice says: hello", "", {"Alice says: hello"}},
      // Cut short by the length limit: no longer found verbatim.
      {"A says: \u00c4iti ja", "\u00c4iti ja is\u00e4", {"A says: \u00c4iti ja"}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_split(c.line, c.message), c.expected) << c.line;
}

TEST(Cooldown, NoticeRoundsUpToAtLeastOneSecond) {
  const char* notice = DEFAULT_CHAT_COOLDOWN_NOTICE;
  EXPECT_EQ(cooldown_notice(notice, 0.3), "The !tts command is on cooldown, try again in 1s.");
  EXPECT_EQ(cooldown_notice(notice, 0.0), "The !tts command is on cooldown, try again in 1s.");
  EXPECT_EQ(cooldown_notice(notice, 4.2), "The !tts command is on cooldown, try again in 5s.");
  EXPECT_EQ(cooldown_notice("{seconds}/{seconds} {user} {{", 10.0), "10/10 {user} {{");
  EXPECT_EQ(cooldown_notice("wait", 3.0), "wait");
}

TEST(Cooldown, GateFollowsTheClockSequence) {
  double now = 100;
  ChatCooldown gate(15, [&] { return now; });
  const struct {
    double at;
    bool allowed;
    bool announce;
    double remaining;
  } steps[] = {
      {100, true, false, 0}, {105, false, true, 10}, {106, false, false, 9},
      {115, true, false, 0}, {116, false, true, 14},
  };
  for (const auto& s : steps) {
    now = s.at;
    const auto r = gate.try_use();
    EXPECT_EQ(r.allowed, s.allowed) << s.at;
    EXPECT_EQ(r.announce, s.announce) << s.at;
    EXPECT_DOUBLE_EQ(r.remaining, s.remaining) << s.at;
  }

  // A new length leaves the open window's end alone and applies from the next allowed use.
  gate.set_seconds(2);
  now = 125;
  EXPECT_FALSE(gate.try_use().allowed);
  now = 130;
  EXPECT_TRUE(gate.try_use().allowed);
  now = 131;
  EXPECT_DOUBLE_EQ(gate.try_use().remaining, 1);

  ChatCooldown off(0, [&] { return now; });
  for (int i = 0; i < 3; ++i) {
    const auto r = off.try_use();
    EXPECT_TRUE(r.allowed);
    EXPECT_FALSE(r.announce);
  }
}

}  // namespace
}  // namespace lirra::stream
