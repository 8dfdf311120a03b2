// The pure pieces of lirra-backend's Twitch side: the config file, the token cipher and the
// mapping of the documented EventSub examples to stream frames.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "backend_config.h"
#include "base/files.h"
#include "eventsub_frames.h"
#include "fakes/twitch_fake.h"
#include "token_cipher.h"

namespace lirra::backend {
namespace {

namespace fs = std::filesystem;

Json documented(const std::string& name) {
  return read_json_file(fakes::TwitchFake::examples_dir() / (name + ".json")).value()["example"];
}

TEST(BackendConfig, ReadsSectionsWithTwitchsAddressesAsDefaults) {
  const auto config = parse_backend_config(
      R"({"public_url":"https://tts.example.org/","token_key_file":"/k",
          "twitch":{"client_id":"id","client_secret":"secret",
                    "eventsub_url":"ws://127.0.0.1:9/ws"},
          "google":{"client_id":"g","client_secret":"gs"}})");
  EXPECT_EQ(config.public_url, "https://tts.example.org");
  EXPECT_EQ(config.token_key_file, fs::path("/k"));
  ASSERT_TRUE(config.twitch);
  EXPECT_EQ(config.twitch->auth_url, "https://id.twitch.tv/oauth2");
  EXPECT_EQ(config.twitch->api_url, "https://api.twitch.tv/helix");
  EXPECT_EQ(config.twitch->eventsub_url, "ws://127.0.0.1:9/ws");
  EXPECT_FALSE(parse_backend_config("{}").twitch);
}

TEST(BackendConfig, RefusesMalformedFilesWithOneLineReasons) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {"not json", "not valid JSON"},
      {"[1]", "one JSON object"},
      {R"({"twitch":{"client_id":"x"}})", "twitch.client_secret is missing"},
      {R"({"twitch":{"client_id":"","client_secret":"s"}})", "twitch.client_id must be"},
      {R"({"twitch":{"client_id":"x","client_secret":"s","auth_url":"ftp://x"}})",
       "twitch.auth_url must start with"},
      {R"({"twitch":{"client_id":"x","client_secret":"s","eventsub_url":"http://x"}})",
       "twitch.eventsub_url must start with"},
      {R"({"twitch":[1]})", "twitch must be an object"},
      {R"({"public_url":5})", "public_url must be"},
  };
  for (const auto& [text, reason] : cases) {
    try {
      parse_backend_config(text);
      ADD_FAILURE() << text;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

TEST(BackendConfig, AFileOthersCanReadIsRefused) {
  TempDir dir;
  const auto file = dir.path() / "backend.json";
  write_file_atomic(file, R"({"twitch":{"client_id":"x","client_secret":"s"}})");
  ::chmod(file.c_str(), 0644);
  EXPECT_THROW(load_backend_config(file), ConfigError);
  ::chmod(file.c_str(), 0600);
  EXPECT_TRUE(load_backend_config(file).twitch);
  EXPECT_THROW(load_backend_config(dir.path() / "missing.json"), ConfigError);
}

TEST(TokenCipher, SealsUnderALabelAndRefusesAnythingChanged) {
  TempDir dir;
  const auto key_file = dir.path() / "key";
  const auto cipher = TokenCipher::load_or_create(key_file);
  struct stat info {};
  ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string sealed = cipher.seal("access-token-123", "twitch/ann/access");
  EXPECT_EQ(sealed.find("access-token-123"), std::string::npos);
  EXPECT_NE(cipher.seal("access-token-123", "twitch/ann/access"), sealed) << "fresh nonce";
  EXPECT_EQ(cipher.open(sealed, "twitch/ann/access"), "access-token-123");
  EXPECT_EQ(TokenCipher::load_or_create(key_file).open(sealed, "twitch/ann/access"),
            "access-token-123")
      << "the same key after a restart";
  EXPECT_FALSE(cipher.open(sealed, "twitch/bob/access"));
  std::string changed = sealed;
  changed[changed.size() / 2] ^= 1;
  EXPECT_FALSE(cipher.open(changed, "twitch/ann/access"));
  EXPECT_FALSE(cipher.open(sealed.substr(0, 10), "twitch/ann/access"));
  EXPECT_FALSE(TokenCipher::load_or_create(dir.path() / "other").open(sealed, "twitch/ann/access"));
  EXPECT_EQ(cipher.open(cipher.seal("", "l"), "l"), "");

  ::chmod(key_file.c_str(), 0640);
  EXPECT_THROW(TokenCipher::load_or_create(key_file), KeyFileError);
  write_file_atomic(dir.path() / "junk", "not a key");
  ::chmod((dir.path() / "junk").c_str(), 0600);
  EXPECT_THROW(TokenCipher::load_or_create(dir.path() / "junk"), KeyFileError);
}

// Each documented event example, read as Twitch sends it, and the frame it becomes.
TEST(EventSubFrames, TheDocumentedExamplesMapToTheirFrames) {
  const std::vector<std::pair<std::string, Json>> cases{
      {"channel.chat.message",
       Json::parse(R"({"kind":"chat","user":"viewer32","user_login":"viewer32",
         "user_id":"4145994","message":"Hi chat","message_id":"cc106a89-1814-919d-454c-f4f2f970aae7",
         "fragments":[{"type":"text","text":"Hi chat"}]})")},
      {"channel.cheer", Json::parse(R"({"kind":"cheer","user":"Cool_User","user_login":"cool_user",
         "user_id":"1234","bits":1000,"message":"pogchamp"})")},
      {"channel.channel_points_custom_reward_redemption.add",
       Json::parse(R"({"kind":"redemption","user":"Cooler_User","user_login":"cooler_user",
         "user_id":"9001","reward":"title","message":"pogchamp"})")},
      {"channel.subscribe",
       Json::parse(R"({"kind":"sub","user":"Cool_User","user_login":"cool_user",
         "user_id":"1234","months":1,"tier":"1000"})")},
      {"channel.subscription.message",
       Json::parse(R"({"kind":"sub","user":"Cool_User","user_login":"cool_user","user_id":"1234",
         "months":15,"tier":"1000","message":"Love the stream! FevziGG"})")},
      {"channel.subscription.gift",
       Json::parse(R"({"kind":"sub","user":"Cool_User","user_login":"cool_user","user_id":"1234",
         "tier":"1000","message":"gifted 2 tier 1 subs to the community"})")},
      {"channel.follow",
       Json::parse(R"({"kind":"follow","user":"Cool_User","user_login":"cool_user",
         "user_id":"1234"})")},
      {"channel.chat.message_delete", Json::parse(R"({"kind":"moderation","action":"delete",
         "message_id":"ab24e0b0-2260-4bac-94e4-05eedd4ecd0e","user_login":"uncool_viewer",
         "user_id":"7734"})")},
      {"channel.chat.clear_user_messages",
       Json::parse(R"({"kind":"moderation","action":"clear_user","user_login":"uncool_viewer",
         "user_id":"7734"})")},
      {"channel.ban", Json::parse(R"({"kind":"moderation","action":"ban","user_login":"cool_user",
         "user_id":"1234"})")},
  };
  for (const auto& [type, expected] : cases) {
    const Json payload = documented(type);
    const auto mapped = frame_from_notification(
        type, payload["subscription"]["version"].get<std::string>(), payload["event"], nullptr);
    ASSERT_TRUE(mapped.frame) << type << ": " << mapped.skipped;
    EXPECT_EQ(*mapped.frame, expected) << type;
  }
  EXPECT_EQ(cases.size(), eventsub_types().size());
}

TEST(EventSubFrames, AManagedRewardCarriesItsActionAndIdsAndLosesThePrefix) {
  Json event = documented("channel.channel_points_custom_reward_redemption.add")["event"];
  event["reward"]["title"] = "LirraTTS: Hydrate";
  const auto lookup = [](const std::string& id) -> std::optional<ManagedReward> {
    if (id == "92af127c-7326-4483-a52b-b0da0be61c01") return ManagedReward{"voice:Ann"};
    return std::nullopt;
  };
  const auto frame = frame_from_notification("channel.channel_points_custom_reward_redemption.add",
                                             "1", event, lookup);
  ASSERT_TRUE(frame.frame);
  EXPECT_EQ((*frame.frame)["reward"], "Hydrate");
  EXPECT_EQ((*frame.frame)["action"], "voice:Ann");
  EXPECT_EQ((*frame.frame)["reward_id"], "92af127c-7326-4483-a52b-b0da0be61c01");
  EXPECT_EQ((*frame.frame)["redemption_id"], "17fa2df1-ad76-4804-bfa5-a40ef63efe63");
}

TEST(EventSubFrames, UnknownOrMalformedNotificationsAreSkippedWithAReason) {
  const Json cheer = documented("channel.cheer")["event"];
  Json wrong = cheer;
  wrong["bits"] = "1000";
  Json missing = cheer;
  missing.erase("user_login");
  const std::vector<std::tuple<std::string, std::string, Json>> cases{
      {"channel.raid", "1", cheer},
      {"channel.follow", "1", cheer},
      {"channel.cheer", "1", wrong},
      {"channel.cheer", "1", missing},
      {"channel.cheer", "1", Json()},
      {"channel.cheer", "1", Json::array()},
      {"channel.chat.message", "1", Json::parse(R"({"message":"text, not an object"})")},
  };
  for (const auto& [type, version, event] : cases) {
    const auto mapped = frame_from_notification(type, version, event, nullptr);
    EXPECT_FALSE(mapped.frame) << type << " " << event.dump();
    EXPECT_FALSE(mapped.skipped.empty());
  }
}

}  // namespace
}  // namespace lirra::backend
