// lirra-cli stream commands run as a user would, against the real lirra-backend.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "app_run_support.h"
#include "base/json.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/url.h"
#include "support/backend_process.h"

namespace lirra::testing {
namespace {

using namespace std::chrono_literals;

std::filesystem::path cli() {
  return app_dir() / "lirra-cli";
}

class CliStream : public ::testing::Test {
 protected:
  TempDir home;
  BackendProcess backend;
  std::filesystem::path session_file = home.path() / "session" / "twitch.json";
  CleanEnv env{home.path()};

  void SetUp() override {
    env.set("LIRRA_TWITCH_SESSION_FILE", session_file.string()).set("LIRRA_TWITCH_DEV", "1");
  }

  ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> all{"stream"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(cli(), all, env);
  }

  // Starts lirra-cli in the background with its output in a file.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args,
                                      const std::filesystem::path& out) {
    std::string command = "exec '" + cli().string() + "' stream";
    for (const auto& a : args) command += " '" + a + "'";
    command += " >'" + out.string() + "' 2>&1";
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", command};
    spec.env = env.entries();
    return ChildProcess::start(spec);
  }

  static std::string wait_for_text(const std::filesystem::path& file, const std::string& needle,
                                   size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = read_file(file).value_or("");
      size_t found = 0;
      for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++found;
      }
      if (found >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  }
};

TEST_F(CliStream, PairPrintsTheSignInAddressAndStoresTheSession) {
  const auto out = home.path() / "pair.txt";
  auto pairing = start({"pair", "--backend", backend.base_url(), "--timeout", "90"}, out);
  const std::string text = wait_for_text(out, "\n");
  const auto at = text.find("Sign in at: ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string url = trim(text.substr(at + 12, text.find('\n', at) - at - 12));
  ASSERT_TRUE(url.starts_with(backend.base_url() + "/oauth/start?pair=")) << url;
  ASSERT_EQ(approve_in_browser(url, "streamer").status, 200);
  EXPECT_EQ(pairing->wait_for(60s), 0);
  EXPECT_NE(read_file(out).value_or("").find("Paired Twitch as streamer"), std::string::npos);
  const auto stored = read_json_file(session_file);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["login"], "streamer");

  const auto status = run({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("paired as streamer"), std::string::npos);
}

TEST_F(CliStream, RewardsChatAckAndDataWorkOnTheStoredSession) {
  const auto none = run({"rewards", "list"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(split_lines(trim(none.err)).size(), 1u);
  EXPECT_NE(none.err.find("not paired"), std::string::npos);

  ASSERT_EQ(run({"dev-session", "ann", "--backend", backend.base_url()}).exit_code, 0);
  const auto created =
      run({"rewards", "create", "Hydrate", "100", "voice:", "--prompt", "Say it", "--disabled"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  const auto reward = Json::parse(created.out);
  EXPECT_EQ(reward["title"], "LirraTTS: Hydrate");
  EXPECT_EQ(reward["prompt"], "Say it");
  EXPECT_EQ(reward["enabled"], false);
  const std::string id = reward["id"];

  EXPECT_EQ(run({"rewards", "update", id, "sound:ding", "--cost", "5"}).exit_code, 0);
  EXPECT_EQ(run({"rewards", "enable", "on"}).exit_code, 0);
  const auto listed = run({"rewards", "list", "--json"});
  const auto rows = Json::parse(listed.out)["rewards"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["cost"], 5);
  EXPECT_EQ(rows[0]["enabled"], true);

  const auto too_long = run({"rewards", "create", std::string(10'000, 'x'), "1", "voice:"});
  EXPECT_EQ(too_long.exit_code, 1);
  EXPECT_TRUE(too_long.err.starts_with("error: 422: title is too long")) << too_long.err;

  EXPECT_EQ(run({"chat", "hello", "there"}).exit_code, 0);
  EXPECT_EQ(run({"ack", id, "red-1", "FULFILLED"}).exit_code, 0);
  EXPECT_EQ(backend.dev("GET", "/dev/chat?login=ann").second["messages"],
            Json::array({"hello there"}));
  EXPECT_EQ(backend.dev("GET", "/dev/redemptions?login=ann").second["results"][0]["status"],
            "FULFILLED");
  EXPECT_EQ(run({"rewards", "delete", id}).exit_code, 0);

  const auto exported = run({"data", "export"});
  EXPECT_EQ(Json::parse(exported.out)["login"], "ann");
  EXPECT_EQ(run({"data", "erase"}).exit_code, 0);
  EXPECT_FALSE(is_file(session_file));
}

TEST_F(CliStream, ListenPrintsOneJsonLinePerEventUntilInterrupted) {
  ASSERT_EQ(run({"dev-session", "ann", "--backend", backend.base_url()}).exit_code, 0);
  const auto out = home.path() / "listen.txt";
  auto listener = start({"listen"}, out);
  const Json follow{{"login", "ann"}, {"event", {{"kind", "follow"}, {"user", "first"}}}};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (backend.dev("POST", "/dev/events", follow).second["delivered"] == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  backend.dev("POST", "/dev/events",
              {{"login", "ann"},
               {"event", {{"kind", "chat"}, {"user", "v"}, {"message", "hyv\u00e4\u00e4"}}}});
  const std::string text = wait_for_text(out, "\n", 2);
  ::kill(listener->pid(), SIGINT);
  EXPECT_EQ(listener->wait_for(30s), 0);
  const auto lines = split_lines(trim(text));
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(Json::parse(lines[0]),
            Json::parse(R"({"kind":"follow","provider":"twitch","user":"first"})"));
  EXPECT_EQ(Json::parse(lines[1])["message"], "hyv\u00e4\u00e4");
}

}  // namespace
}  // namespace lirra::testing
