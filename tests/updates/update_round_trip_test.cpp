// The whole update road on loopback: two releases made by the release tool from the built
// application folder, a feed served over HTTP on 127.0.0.1, an install made by the installer,
// and the updater checking, downloading and handing over to the real apply helper. Every bad
// feed or package is refused and the installed version keeps working; so does an apply that is
// killed at any step.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_run_support.h"
#include "archive_fixtures.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "built_app.h"
#include "cli_host.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "net/multipart.h"
#include "release_fixtures.h"
#include "support/tls_test_server.h"
#include "test_env.h"
#include "updates/install_layout.h"
#include "updates/release_feed.h"
#include "updates/update_framework.h"
#include "updates/updater.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CleanEnv;
using testing::run_program;

using testing::FeedServer;
const fs::path RELEASE_TOOL_PATH = testing::RELEASE_TOOL;
using testing::HELPER;
using testing::NEW;
using testing::OLD;
using testing::shared_releases;
using testing::snapshot;

// The real manager, restarting the application into its self-test instead of the window.
class SelftestRestart final : public updates::UpdateManager {
 public:
  explicit SelftestRestart(std::unique_ptr<updates::UpdateManager> real) : real_(std::move(real)) {}
  std::optional<updates::UpdateInfo> check_for_updates() override {
    return real_->check_for_updates();
  }
  void download_updates(const updates::UpdateInfo& info,
                        const updates::DownloadProgress& progress) override {
    real_->download_updates(info, progress);
  }
  void wait_exit_then_apply_updates(const updates::UpdateInfo& info,
                                    const std::vector<std::string>&) override {
    real_->wait_exit_then_apply_updates(info, {"--selftest"});
  }

 private:
  std::unique_ptr<updates::UpdateManager> real_;
};

class UpdateRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::SIGNING_KEY.empty()) GTEST_SKIP() << "this build trusts the maker's key only";
    for (const auto& entry : fs::directory_iterator(shared_releases())) {
      if (!entry.is_regular_file()) continue;  // the debug information
      fs::copy_file(entry.path(), releases_.path() / entry.path().filename());
    }
    const auto installed = run_program(HELPER, {"install", package(OLD).string()}, env_);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    fs::create_directories(home_.data_dir() / "voices");
    write_file_atomic(home_.data_dir() / "settings.json", R"({"tts_volume": 0.5})");
    write_file_atomic(home_.data_dir() / "voices" / "mine.wav", "RIFF....");
    data_before_ = snapshot(home_.data_dir());
  }

  fs::path package(const std::string& version) const {
    return releases_.path() / updates::full_package_name(updates::PACKAGE_ID, version);
  }
  std::string feed_text_now() const {
    return *read_file(releases_.path() / updates::feed_file_name());
  }
  std::vector<updates::ReleaseAsset> feed() const { return updates::parse_feed(feed_text_now()); }

  Updater make_updater(std::optional<int> wait_pid = std::nullopt) {
    updates::ManagerOptions options{.app_dir = layout_.current(), .wait_pid = wait_pid};
    return Updater(server_.url(), [options](const std::string& url) {
      return std::make_unique<SelftestRestart>(updates::make_update_manager(url, options));
    });
  }

  // The version the stable launcher starts, as the program itself reports it.
  std::string launched_version() {
    const auto r = run_program(layout_.launcher(), {updates::HOOK_UPDATED}, env_);
    return r.exit_code == 0 ? trim(r.out) : "exit " + std::to_string(r.exit_code) + " " + r.err;
  }
  int launcher_selftest() {
    return run_program(layout_.launcher(), {"--selftest"}, env_).exit_code;
  }

  bool wait_for_log(const std::string& text, std::chrono::seconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (read_file(layout_.root / "update.log").value_or("").find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::vector<std::string> staged_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(layout_.staging(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // A process id that has ended: the helper need not wait.
  static int ended_pid() {
    ProcessSpec spec;
    spec.program = "/bin/true";
    auto child = ChildProcess::start(spec);
    child->wait_for(30s);
    return child->pid();
  }

  testing::ScopedDataHome home_;
  CleanEnv env_{home_.root()};
  TempDir releases_;
  FeedServer server_{releases_.path()};
  updates::InstallLayout layout_{home_.root() / updates::INSTALL_FOLDER};
  std::map<std::string, std::string> data_before_;
};

TEST_F(UpdateRoundTrip, ANewerReleaseIsDownloadedCheckedAppliedAndStarted) {
  ASSERT_EQ(launched_version(), OLD);
  ProcessSpec sleep_spec;
  sleep_spec.program = "/bin/sleep";
  sleep_spec.args = {"300"};
  auto sleeper = ChildProcess::start(sleep_spec);
  Updater updater = make_updater(sleeper->pid());
  std::vector<int> progress;
  EXPECT_EQ(updater.check_and_download([&](int p) { progress.push_back(p); }), NEW);
  EXPECT_TRUE(updater.update_ready());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  const std::string staged_name = package(NEW).filename().string();
  EXPECT_EQ(staged_files(), (std::vector<std::string>{staged_name, staged_name + ".sig"}));

  ASSERT_TRUE(updater.apply_and_restart());
  EXPECT_FALSE(updater.apply_and_restart()) << "handed over once; a second click starts nothing";
  // The helper waits for the application to exit before it touches anything.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(launched_version(), OLD);
  sleeper->kill();
  ASSERT_TRUE(wait_for_log("updated to " + NEW))
      << read_file(layout_.root / "update.log").value_or("");
  EXPECT_EQ(launched_version(), NEW);
  EXPECT_EQ(launcher_selftest(), 0);
  EXPECT_TRUE(staged_files().empty());
  EXPECT_EQ(snapshot(home_.data_dir()), data_before_) << "the data folder is never touched";
  // A check from the new version finds nothing newer.
  Updater after(server_.url(), [&](const std::string& url) {
    return updates::make_update_manager(url, {.app_dir = layout_.current(), .wait_pid = {}});
  });
  EXPECT_FALSE(after.check_and_download());
}

TEST_F(UpdateRoundTrip, BadFeedsAndPackagesAreRefusedAndTheInstalledVersionKeepsWorking) {
  const updates::ReleaseAsset release = feed().back();
  ASSERT_EQ(release.version, NEW);
  const std::string bytes = *read_file(package(NEW));
  const auto reply = [](int status, std::string body) {
    return std::optional(net::ServerResponse::text(status, std::move(body), "application/json"));
  };
  const std::string feed_name = updates::feed_file_name();
  const std::string feed_signature = updates::signature_file_name(feed_name);
  // A feed that says what the case needs, signed as the maker would: what is refused is then
  // refused for the case's own reason, not for a broken signature.
  const auto signed_feed = [&](const updates::ReleaseAsset& asset) {
    const std::string text = updates::feed_to_json({asset});
    const std::string signature = updates::sign_release(text, testing::signing_key_pem());
    return FeedServer::Override([=](const std::string& n) -> std::optional<net::ServerResponse> {
      if (n == feed_name) return reply(200, text);
      if (n == feed_signature) return reply(200, signature);
      return std::nullopt;
    });
  };
  const std::string other_key = testing::throwaway_signing_key();
  const std::string feed_text = feed_text_now();
  updates::ReleaseAsset wrong_hash = release;
  wrong_hash.sha256 = sha256_hex("another package");
  updates::ReleaseAsset equal = release;
  equal.version = OLD;
  updates::ReleaseAsset older = release;
  older.version = "0.14.9";
  updates::ReleaseAsset outside = release;
  outside.file_name = "../" + release.file_name;
  const std::string package_signature = updates::signature_file_name(release.file_name);

  struct Case {
    const char* what;
    FeedServer::Override override;
  };
  const std::vector<Case> cases = {
      {"a feed without its signature",
       [&](const std::string& n) { return n == feed_signature ? reply(404, "") : std::nullopt; }},
      {"a feed signed with another key",
       [&](const std::string& n) {
         return n == feed_signature ? reply(200, updates::sign_release(feed_text, other_key))
                                    : std::nullopt;
       }},
      {"a feed changed after it was signed",
       [&](const std::string& n) {
         return n == feed_name ? reply(200, updates::feed_to_json({wrong_hash})) : std::nullopt;
       }},
      {"a signature that is no signature",
       [&](const std::string& n) {
         return n == feed_signature ? reply(200, "not base64 at all") : std::nullopt;
       }},
      {"a package without its signature",
       [&](const std::string& n) {
         return n == package_signature ? reply(404, "") : std::nullopt;
       }},
      {"a package signed with another key",
       [&](const std::string& n) {
         return n == package_signature
                    ? reply(200, updates::sign_release(updates::package_statement(release.sha256),
                                                       other_key))
                    : std::nullopt;
       }},
      {"a package whose hash does not match", signed_feed(wrong_hash)},
      {"a download cut short",
       [&](const std::string& n) -> std::optional<net::ServerResponse> {
         if (n != release.file_name) return std::nullopt;
         net::ServerResponse r;
         r.headers.set("Content-Length", std::to_string(bytes.size()));
         r.stream = [&](net::BodyWriter& w) {
           w.write(std::string_view(bytes).substr(0, bytes.size() / 2));
         };
         return r;
       }},
      {"a package shorter than the feed says",
       [&](const std::string& n) {
         return n == release.file_name ? reply(200, bytes.substr(0, 1000)) : std::nullopt;
       }},
      {"a package longer than the feed says",
       [&](const std::string& n) {
         return n == release.file_name ? reply(200, bytes + "tail") : std::nullopt;
       }},
      {"a feed that is not JSON",
       [&](const std::string& n) {
         return n == feed_name ? reply(200, "<html>maintenance</html>") : std::nullopt;
       }},
      {"a feed offering the installed version", signed_feed(equal)},
      {"a feed offering an older version", signed_feed(older)},
      {"a package named outside the staging folder", signed_feed(outside)},
      {"a feed that answers 500", [&](const std::string&) { return reply(500, "down"); }},
      {"a feed that redirects forever",
       [&](const std::string& n) -> std::optional<net::ServerResponse> {
         if (n != feed_name) return std::nullopt;
         net::ServerResponse r = net::ServerResponse::text(302, "");
         r.headers.set("Location", "/updates/" + feed_name);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.set_override(c.override);
    Updater updater = make_updater();
    EXPECT_FALSE(updater.check_and_download());
    EXPECT_FALSE(updater.update_ready());
    EXPECT_FALSE(updater.apply_and_restart());
    EXPECT_TRUE(staged_files().empty()) << "a refused package is deleted";
  }
  server_.set_override({});
  // Only http and https feeds are read.
  for (const std::string& url :
       {"file://" + releases_.path().string(), std::string("ftp://127.0.0.1/updates")}) {
    Updater updater(url, [&](const std::string& u) {
      return updates::make_update_manager(u, {.app_dir = layout_.current(), .wait_pid = {}});
    });
    EXPECT_FALSE(updater.check_and_download()) << url;
  }
  EXPECT_FALSE(fs::exists(layout_.root / release.file_name));
  EXPECT_FALSE(fs::exists(home_.root() / release.file_name));
  EXPECT_EQ(launched_version(), OLD);
  EXPECT_EQ(launcher_selftest(), 0);
  EXPECT_EQ(snapshot(home_.data_dir()), data_before_);
}

TEST_F(UpdateRoundTrip, AnUnsafePackageWithTheFeedsHashIsRefusedByTheHelper) {
  // The feed vouches for it, so it is downloaded; the helper still refuses to unpack it.
  const fs::path evil = releases_.path() / "evil.tar.gz";
  const testing::Item lirra{"lirra", 'f', "#!/bin/sh\necho pwned\n", ""};
  testing::write_archive(
      evil, {testing::manifest_for({lirra}, NEW), lirra, {"../../escaped", 'f', "x", ""}});
  updates::ReleaseAsset asset = feed().back();
  asset.file_name = evil.filename().string();
  asset.sha256 = *sha256_file_hex(evil);
  asset.size = fs::file_size(evil);
  // Signed too: the maker's key vouching for a package is still no reason to unpack it unsafely.
  testing::write_signed_feed(releases_.path(), {asset});
  testing::sign_package(evil);

  Updater updater = make_updater(ended_pid());
  ASSERT_EQ(updater.check_and_download(), NEW);
  ASSERT_TRUE(updater.apply_and_restart());
  ASSERT_TRUE(wait_for_log("update failed")) << read_file(layout_.root / "update.log").value_or("");
  EXPECT_FALSE(fs::exists(home_.root() / "escaped"));
  EXPECT_FALSE(fs::exists(layout_.root.parent_path().parent_path() / "escaped"));
  EXPECT_EQ(launched_version(), OLD);
  EXPECT_EQ(launcher_selftest(), 0);
}

TEST_F(UpdateRoundTrip, AnApplyThatCannotBeHandedOverLeavesEverythingAsItWas) {
  Updater updater = make_updater(ended_pid());
  ASSERT_EQ(updater.check_and_download(), NEW);
  // The staged package changed after its check: the hand-over refuses it.
  write_file_atomic(layout_.staging() / package(NEW).filename(), "tampered");
  EXPECT_FALSE(updater.apply_and_restart());
  EXPECT_TRUE(updater.update_ready()) << "still pending; the next check downloads it again";
  EXPECT_EQ(launched_version(), OLD);
  // The next check replaces the damaged package and the hand-over goes through.
  EXPECT_EQ(updater.check_and_download(), NEW);
  fs::remove(fs::canonical(layout_.current()) / updates::HELPER_PROGRAM);
  EXPECT_FALSE(updater.apply_and_restart()) << "no helper to hand over to";
  EXPECT_EQ(launched_version(), OLD);
}

// A line rendered by a host of the installed copy; the HTTP status (0 when nothing answered).
int render_on(int port) {
  const std::string body = net::build_multipart("b", {{.name = "text", .data = "Still here."}});
  net::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/synthesize";
  request.body = body;
  request.headers.set("Content-Type", net::multipart_content_type("b"));
  request.read_timeout = 120s;
  try {
    return net::http_send(request).status;
  } catch (const std::exception&) {
    return 0;
  }
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Installing again while the installed copy runs (an update by hand, then the same version once
// more) never takes that copy's folder away: it keeps speaking, and its folder goes at the next
// start after it has exited. A reinstall of one version makes no folder that looks like another.
TEST_F(UpdateRoundTrip, InstallingAgainWhileACopyRunsLeavesItSpeaking) {
  const fs::path old_folder = fs::canonical(layout_.current());
  CleanEnv host_env = env_;
  host_env.set("LIRRA_GGUF_PATH", testing::local_model().string());
  testing::CliHost host({"--port", "0"}, host_env.entries(), layout_.current() / "lirra-cli");
  const auto port = host.wait_port();
  ASSERT_TRUE(port) << host.output();
  ASSERT_EQ(render_on(*port), 200);

  for (int i = 0; i < 2; ++i) {
    const auto again = run_program(HELPER, {"install", package(NEW).string()}, env_);
    ASSERT_EQ(again.exit_code, 0) << again.err;
  }
  EXPECT_EQ(launched_version(), NEW);
  EXPECT_TRUE(fs::is_directory(old_folder)) << "the running copy's folder was removed";
  EXPECT_EQ(render_on(*port), 200) << "the running copy stopped speaking";
  for (const std::string& name : entries_of(layout_.root)) {
    EXPECT_FALSE(name.starts_with("app-" + NEW + ".")) << name;
  }

  ASSERT_EQ(::kill(host.process().pid(), SIGTERM), 0);
  ASSERT_EQ(host.process().wait_for(30s), std::optional<int>(0));
  EXPECT_EQ(launcher_selftest(), 0);  // a start tidies what no copy uses any more
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_EQ(entries_of(layout_.root),
            (std::vector<std::string>{".lirra-install.json", ".lirra-update.lock", "app-" + NEW,
                                      "current", "lirra", "update.log"}));
}

TEST_F(UpdateRoundTrip, AnHttpsFeedIsReadButARedirectToPlainHttpIsRefused) {
  std::atomic<int> plain_requests{0};
  server_.set_override([&](const std::string&) -> std::optional<net::ServerResponse> {
    ++plain_requests;
    return std::nullopt;
  });
  const testing::Certificate cert = testing::make_certificate("IP:127.0.0.1");
  const fs::path ca =
      releases_.path().parent_path() / (releases_.path().filename().string() + "-ca.pem");
  write_file_atomic(ca, cert.cert_pem);
  const FileRemover remove_ca(ca);
  testing::TlsReplyServer tls(cert, [&](const std::string& target) {
    namespace http = boost::beast::http;
    testing::TlsReplyServer::Reply reply;
    const std::string name = target.substr(target.rfind('/') + 1);
    if (target.starts_with("/moved/")) {
      reply.result(http::status::moved_permanently);
      reply.set(http::field::location, server_.url() + "/" + name);
    } else if (const auto bytes = read_file(releases_.path() / name)) {
      reply.result(http::status::ok);
      reply.body() = *bytes;
    } else {
      reply.result(http::status::not_found);
    }
    return reply;
  });
  const auto updater_for = [&](const std::string& url) {
    return Updater(url, [&](const std::string& u) {
      return updates::make_update_manager(
          u, {.app_dir = layout_.current(), .wait_pid = {}, .ca_file = ca});
    });
  };
  Updater moved = updater_for(tls.url("/moved"));
  EXPECT_FALSE(moved.check_and_download());
  EXPECT_EQ(plain_requests, 0) << "the updater followed https down to plain http";
  EXPECT_TRUE(staged_files().empty());

  Updater secure = updater_for(tls.url("/updates"));
  EXPECT_EQ(secure.check_and_download(), NEW);
}

// Packages carry stripped programs; the debug information stays beside them in the release
// folder. The release tool labels a build with its own version only and signs only with the
// key the build trusts.
TEST_F(UpdateRoundTrip, TheReleaseToolStripsProgramsSignsAndKeepsItsVersion) {
  const auto sections = [](const fs::path& file) {
    return run_program("/usr/bin/readelf", {"-S", "-W", file.string()},
                       CleanEnv(fs::temp_directory_path()))
        .out;
  };
  const fs::path installed = fs::canonical(layout_.current()) / "lirra";
  EXPECT_EQ(sections(installed).find(".debug_info"), std::string::npos);
  EXPECT_NE(sections(installed).find(".gnu_debuglink"), std::string::npos);
  const fs::path debug = shared_releases() / "debug" / OLD / "lirra.debug";
  EXPECT_NE(sections(debug).find(".debug_info"), std::string::npos) << debug;
  EXPECT_LT(fs::file_size(installed), fs::file_size(testing::app_dir() / "lirra"));
  for (const std::string program : {"lirra-cli", "lirra-update", "bin/voxcpm_tts"}) {
    EXPECT_TRUE(is_file(shared_releases() / "debug" / OLD / (program + ".debug"))) << program;
  }

  const TempDir out;
  const auto other_version = run_program(
      RELEASE_TOOL_PATH,
      {"--app-dir", testing::app_dir().string(), "--out", out.path().string(), "--version", NEW},
      env_);
  EXPECT_EQ(other_version.exit_code, 2);
  EXPECT_NE(other_version.err.find("this build is Lirra " + OLD), std::string::npos)
      << other_version.err;
  const fs::path stranger = out.path() / "stranger.pem";
  write_file_atomic(stranger, testing::throwaway_signing_key());
  const auto wrong_key = run_program(RELEASE_TOOL_PATH,
                                     {"--app-dir", testing::app_dir().string(), "--out",
                                      out.path().string(), "--signing-key", stranger.string()},
                                     env_);
  EXPECT_EQ(wrong_key.exit_code, 1);
  EXPECT_NE(wrong_key.err.find("does not belong to the public key built into this build"),
            std::string::npos)
      << wrong_key.err;
  EXPECT_EQ(entries_of(out.path()), std::vector<std::string>{"stranger.pem"}) << "nothing written";
}

TEST(UpdateOutsideAnInstall, ABuildTreeOrACopyFindsNoUpdate) {
  testing::ScopedDataHome home;
  TempDir releases;
  FeedServer server(releases.path());
  // The build's own application folder, and a copy that carries a package manifest but was not
  // made by the installer.
  EXPECT_THROW(
      updates::make_update_manager(server.url(), {.app_dir = testing::app_dir(), .wait_pid = {}}),
      Error);
  const fs::path copy = home.root() / "app-0.15.0";
  fs::create_directories(copy);
  write_file_atomic(copy / updates::PACKAGE_MANIFEST, R"({"id": "lirra", "version": "0.15.0"})");
  EXPECT_THROW(updates::make_update_manager(server.url(), {.app_dir = copy, .wait_pid = {}}),
               Error);
  Updater updater(server.url());
  EXPECT_FALSE(updater.check_and_download());
  EXPECT_FALSE(updater.apply_and_restart());
}

// Killing the helper after any step leaves a launcher that starts a whole version; the next
// apply finishes the job.
class KilledApply : public UpdateRoundTrip, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledApply, TheLauncherStillStartsAWorkingVersion) {
  const std::string step = GetParam();
  fs::create_directories(layout_.staging());
  const fs::path staged = layout_.staging() / package(NEW).filename();
  fs::copy_file(package(NEW), staged);
  fs::copy_file(updates::signature_file_name(package(NEW).string()),
                updates::signature_file_name(staged.string()));
  const std::vector<std::string> apply = {"apply",
                                          "--root",
                                          layout_.root.string(),
                                          "--package",
                                          staged.string(),
                                          "--sha256",
                                          *sha256_file_hex(staged),
                                          "--version",
                                          NEW,
                                          "--wait-pid",
                                          std::to_string(ended_pid()),
                                          "--",
                                          "--selftest"};
  CleanEnv stopping = env_;
  stopping.set("LIRRA_UPDATE_HELPER_STOP_AT", step);
  const auto killed = run_program(HELPER, apply, stopping);
  EXPECT_EQ(killed.exit_code, -1) << "killed at " << step << ": " << killed.err;

  const bool switched = step == "switched" || step == "cleaned";
  EXPECT_EQ(launched_version(), switched ? NEW : OLD);
  EXPECT_EQ(launcher_selftest(), 0);
  if (switched) return;
  const auto finished = run_program(HELPER, apply, env_);
  EXPECT_EQ(finished.exit_code, 0) << read_file(layout_.root / "update.log").value_or("");
  EXPECT_EQ(launched_version(), NEW);
  EXPECT_EQ(launcher_selftest(), 0);
  // Leftovers of the killed run are gone; the previous version stays as the fallback: the
  // marker, the lock, update.log, the launcher, current, and the two application folders.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(layout_.root)) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries.size(), 7u) << ::testing::PrintToString(entries);
}

INSTANTIATE_TEST_SUITE_P(EachStep, KilledApply,
                         ::testing::Values("verified", "unpacking", "unpacked", "started",
                                           "switched", "cleaned"));

}  // namespace
}  // namespace lirra
