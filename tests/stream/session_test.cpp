#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "net/http_server.h"
#include "stream/session.h"
#include "test_env.h"

namespace lirra::stream {
namespace {

using namespace std::chrono_literals;
using lirra::testing::ScopedDataHome;
using lirra::testing::ScopedEnv;
using net::ServerRequest;
using net::ServerResponse;

class Sessions : public ::testing::Test {
 protected:
  ScopedDataHome home;
  ScopedEnv no_twitch_file{"LIRRA_TWITCH_SESSION_FILE", std::nullopt};
  ScopedEnv no_youtube_file{"LIRRA_YOUTUBE_SESSION_FILE", std::nullopt};
  ScopedEnv no_dev{"LIRRA_TWITCH_DEV", std::nullopt};
  const BackendSession remote{"https://backend.example", "secret", "ann", false};
};

TEST_F(Sessions, SavedFilesAreSingleLineOwnerOnlyAndReloadAsStored) {
  save_session(remote);
  const auto file = home.data_dir() / "twitch.json";
  const auto text = read_file(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"base_url":"https://backend.example","app_session":"secret","login":"ann"})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(load_session(), remote);
  EXPECT_FALSE(load_session(Service::YouTube));

  BackendSession no_login = remote;
  no_login.login.reset();
  save_session(no_login, Service::YouTube);
  EXPECT_EQ(load_session(Service::YouTube), no_login);
  forget_session(Service::YouTube);
  EXPECT_FALSE(load_session(Service::YouTube));
  EXPECT_EQ(load_session(), remote);
  forget_session(Service::YouTube);  // a missing file is fine
}

TEST_F(Sessions, OverridesRedirectOneServiceOnly) {
  TempDir dir;
  const auto twitch = dir.path() / "t.json";
  {
    ScopedEnv override_file("LIRRA_TWITCH_SESSION_FILE", twitch.string());
    save_session(remote);
    EXPECT_TRUE(is_file(twitch));
    EXPECT_EQ(load_session(), remote);
    save_session(remote, Service::YouTube);
    forget_session();
    EXPECT_FALSE(is_file(twitch));
    EXPECT_FALSE(load_session());
  }
  EXPECT_FALSE(is_file(home.data_dir() / "twitch.json"));
  EXPECT_TRUE(is_file(home.data_dir() / "youtube.json"));
}

TEST_F(Sessions, DevelopmentSessionsLoadOnlyInDevelopmentMode) {
  const BackendSession local{"http://127.0.0.1:5002", "t", "local", false};
  const BackendSession named{"http://localhost:8000", "t", {}, false};
  BackendSession flagged = remote;
  flagged.dev = true;
  EXPECT_FALSE(is_dev_session(std::nullopt));
  EXPECT_FALSE(is_dev_session(remote));
  for (const auto& s : {local, named, flagged}) {
    EXPECT_TRUE(is_dev_session(s)) << s.base_url;
    save_session(s);
    EXPECT_FALSE(load_session()) << s.base_url;
    ScopedEnv dev("LIRRA_TWITCH_DEV", "1");
    EXPECT_EQ(load_session(), s) << s.base_url;
  }
  EXPECT_NE(read_file(home.data_dir() / "twitch.json")->find(R"("dev":true)"), std::string::npos);
}

TEST_F(Sessions, CorruptOrForeignFilesLoadAsAbsent) {
  const auto file = session_file(Service::Twitch);
  EXPECT_EQ(file, home.data_dir() / "twitch.json");
  for (const char* text : {"", "[1,2]", R"({"base_url":"https://b","app_sess)", "not json",
                           R"({"base_url":"https://b","app_session":5})", "\xff\xfe{}"}) {
    write_file_atomic(file, text);
    EXPECT_FALSE(load_session()) << text;
  }
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // a folder where the file should be
  EXPECT_FALSE(load_session());
  save_session(remote);  // swallowed for Twitch
  EXPECT_THROW(
      {
        ScopedEnv yt("LIRRA_YOUTUBE_SESSION_FILE", file.string());
        save_session(remote, Service::YouTube);
      },
      Error);
}

TEST(PairingId, IsUrlSafeAndFresh) {
  const auto a = new_pairing_id();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(a, new_pairing_id());
}

// Polling keeps going through refusals, 5xx and non-JSON replies until the backend approves.
TEST_F(Sessions, PairingPollsThroughFailuresUntilApproved) {
  std::atomic<int> polls{0};
  std::string seen_pair;
  std::mutex mutex;
  net::HttpServer backend([&](const ServerRequest& r) {
    if (r.path() != "/oauth/poll") return ServerResponse::text(404, "");
    {
      const std::lock_guard lock(mutex);
      seen_pair = r.query_param("pair").value_or("");
    }
    EXPECT_FALSE(r.headers.contains("Authorization"));
    switch (++polls) {
      case 1:
        return ServerResponse::text(503, "down");
      case 2:
        return ServerResponse::text(200, "<html>");
      case 3:
        return ServerResponse::json(200, "[1]");
      case 4:
        return ServerResponse::json(200, R"({"status":"pending"})");
      default:
        return ServerResponse::json(200, R"({"status":"ok","app_session":"tok","login":"ann"})");
    }
  });
  const unsigned short port = backend.start("127.0.0.1", 0);
  backend.stop();  // refused at first

  std::string opened;
  std::optional<BackendSession> stored;
  PairOptions options;
  options.base_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  options.timeout = 60s;
  options.poll_every = 50ms;
  options.open_browser = [&](const std::string& url) { opened = url; };
  options.store = [&](const BackendSession& s) { stored = s; };
  std::optional<BackendSession> result;
  std::thread pairing([&] { result = pair(options, Service::YouTube); });
  std::this_thread::sleep_for(300ms);
  backend.start("127.0.0.1", port);
  pairing.join();

  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (BackendSession{options.base_url.substr(0, options.base_url.size() - 1), "tok",
                                     "ann", false}));
  EXPECT_EQ(stored, result);
  EXPECT_GE(polls, 5);
  const std::lock_guard lock(mutex);
  EXPECT_EQ(opened,
            "http://127.0.0.1:" + std::to_string(port) + "/oauth/youtube/start?pair=" + seen_pair);
  EXPECT_FALSE(load_session(Service::YouTube));  // the given store was used instead
}

TEST_F(Sessions, PairingGivesUpAtTheDeadlineAndRejectsAnApprovalWithoutToken) {
  net::HttpServer pending(
      [](const ServerRequest&) { return ServerResponse::json(200, R"({"status":"pending"})"); });
  PairOptions options;
  options.base_url = "http://127.0.0.1:" + std::to_string(pending.start("127.0.0.1", 0));
  options.timeout = 600ms;
  options.poll_every = 100ms;
  options.open_browser = nullptr;
  EXPECT_FALSE(pair(options));
  EXPECT_FALSE(load_session());

  net::HttpServer tokenless([](const ServerRequest&) {
    return ServerResponse::json(200, R"({"status":"ok","login":"ann"})");
  });
  options.base_url = "http://127.0.0.1:" + std::to_string(tokenless.start("127.0.0.1", 0));
  options.timeout = 30s;
  EXPECT_THROW(pair(options), Error);
}

}  // namespace
}  // namespace lirra::stream
