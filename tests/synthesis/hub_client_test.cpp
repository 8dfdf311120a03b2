#include "synthesis/hub_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/error.h"
#include "synthesis/hub_fixture.h"

namespace lirra::testing {
namespace {

using hub::HubClient;
using hub::HubConfig;
using Fault = HubServer::Fault;

class HubClientTest : public HubFixture {
 protected:
  // Builds a new client from the current environment on each call, so a ScopedEnv set earlier in a
  // test is seen; a client made before the change keeps its old settings.
  static HubClient client() { return HubClient(HubConfig::from_env()); }

  // The message of the lirra::Error that `fn` throws ("" when it throws none).
  template <typename Fn>
  static std::string failure_of(Fn fn) {
    // Only lirra::Error is caught, so any other exception fails the test. A call that returns
    // normally gives "", and then a find() on it returns npos, which fails the EXPECT_NE checks
    // that use this.
    try {
      fn();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  // Nothing of a failed download may stay behind: no blob, no partial file, no snapshot entry.
  void expect_nothing_stored_for(const std::string& file) {
    // The blob is named by the SHA-256 of the repository bytes, as the client names big.gguf's
    // blob, so these checks look where a finished or partial download of that file would be.
    const std::string sha = HubServer::sha256_of(bytes_of(file));
    EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / sha));
    EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / (sha + ".incomplete")));
    EXPECT_FALSE(fs::exists(repo_dir() / "snapshots" / hub_.commit() / file));
  }
};

TEST_F(HubClientTest, ReadsItsSettingsFromTheEnvironment) {
  // The spaces around the token check that from_env trims it.
  const ScopedEnv token("HF_TOKEN", " hf_abc ");
  const ScopedEnv offline("HF_HUB_OFFLINE", "True");
  const ScopedEnv timeout("HF_HUB_DOWNLOAD_TIMEOUT", "1.5");
  // An unparseable value falls back to the default, which gives the 10'000 count checked below.
  const ScopedEnv etag("HF_HUB_ETAG_TIMEOUT", "nonsense");
  const auto c = HubConfig::from_env();
  // The fixture sets HF_ENDPOINT with a trailing "/", so this equality shows it is stripped.
  EXPECT_EQ(c.endpoint, hub_.endpoint()) << "the trailing slash is dropped";
  EXPECT_EQ(c.token.value_or(""), "hf_abc");
  EXPECT_TRUE(c.offline);
  // "1.5" seconds reads as a count of 1500, the seconds scaled by 1000.
  EXPECT_EQ(c.download_timeout.count(), 1500);
  EXPECT_EQ(c.etag_timeout.count(), 10'000);
  EXPECT_EQ(c.cache, cache());

  // With HF_ENDPOINT and HF_HUB_CACHE cleared, the defaults apply: the public hub address, and a
  // cache in HF_HOME/hub.
  const ScopedEnv no_endpoint("HF_ENDPOINT", std::nullopt);
  const ScopedEnv no_cache("HF_HUB_CACHE", std::nullopt);
  const ScopedEnv home("HF_HOME", "/some/home");
  EXPECT_EQ(HubConfig::from_env().endpoint, "https://huggingface.co");
  EXPECT_EQ(HubConfig::from_env().cache, fs::path("/some/home/hub"));
}

TEST_F(HubClientTest, DownloadsIntoTheStandardCacheLayout) {
  const auto c = client();
  const std::string commit = hub_.commit();
  const std::string big_sha = HubServer::sha256_of(bytes_of("big.gguf"));

  const auto big = c.download_file(REPO, "big.gguf");
  EXPECT_EQ(big, repo_dir() / "snapshots" / commit / "big.gguf");
  EXPECT_TRUE(fs::is_symlink(big));
  // The link is relative and climbs two levels out of snapshots/<commit> to reach blobs.
  EXPECT_EQ(fs::read_symlink(big), fs::path("../../blobs") / big_sha);
  EXPECT_EQ(read_file(big).value_or(""), bytes_of("big.gguf"));
  EXPECT_EQ(read_file(repo_dir() / "refs" / "main").value_or(""), commit);
  // Each blob gets its own lock file, named by its hash, under a folder for the repository.
  EXPECT_TRUE(fs::exists(cache() / ".locks" / "models--test-org--models" / (big_sha + ".lock")));

  // The HEAD asks for the metadata without following the redirect to the blob.
  const auto seen = hub_.requests();
  // Exactly two requests mean the client read the redirect target from the HEAD and fetched the
  // blob directly, with no second resolve.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[0].path, "/test-org/models/resolve/main/big.gguf");
  EXPECT_EQ(seen[0].headers.get_or("Accept-Encoding", ""), "identity");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].path, "/blobs/" + big_sha);

  // A small file: no redirect, a git ETag, the size from Content-Length.
  const auto config = c.download_file(REPO, "config.json");
  // A file that is not redirected gets a blob named by its git blob SHA-1, which comes from its
  // ETag.
  const std::string git_sha = HubServer::git_blob_sha1_of(bytes_of("config.json"));
  EXPECT_EQ(fs::read_symlink(config), fs::path("../../blobs") / git_sha);
  EXPECT_EQ(read_file(config).value_or(""), bytes_of("config.json"));

  const auto nested = c.download_file(REPO, "sub/dir/weights.bin");
  // weights.bin sits two folders deeper, so its link climbs four levels instead of two.
  EXPECT_EQ(fs::read_symlink(nested),
            fs::path("../../../../blobs") / HubServer::sha256_of(bytes_of("sub/dir/weights.bin")));
  EXPECT_EQ(read_file(nested).value_or(""), bytes_of("sub/dir/weights.bin"));

  // After successful downloads, no .incomplete partial file is left in blobs.
  for (const auto& entry : fs::directory_iterator(repo_dir() / "blobs")) {
    EXPECT_NE(entry.path().extension(), ".incomplete");
  }
}

TEST_F(HubClientTest, CachedFileIsNeverFetchedAgainEvenWithTheHubGone) {
  const auto first = client().download_file(REPO, "big.gguf");
  // Resets the counters so that total counts only the requests made after this point.
  hub_.reset_counts();
  EXPECT_EQ(client().download_file(REPO, "big.gguf"), first);
  EXPECT_EQ(hub_.counts().total, 0);

  hub_.stop();
  EXPECT_EQ(client().download_file(REPO, "big.gguf"), first);
  EXPECT_EQ(client().cached_file(REPO, "big.gguf").value_or(""), first);
  // config.json was never downloaded, so cached_file gives an empty optional instead of a path.
  EXPECT_FALSE(client().cached_file(REPO, "config.json"));
  // Without refs/main the snapshot folders are searched.
  fs::remove(repo_dir() / "refs" / "main");
  EXPECT_EQ(client().download_file(REPO, "big.gguf"), first);
}

TEST_F(HubClientTest, ListsFilesWithSizesAcrossPages) {
  // With a page size of 2, the listing needs several tree requests, and the client must follow the
  // pages.
  hub_.set_page_size(2);
  const auto files = client().list_files(REPO);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "big.gguf");
  // The sizes come from the listing: 300 * 1024 matches the fixture's model_bytes(300 * 1024, 1).
  EXPECT_EQ(files[0].size, 300u * 1024);
  EXPECT_EQ(files[1].path, "config.json");
  EXPECT_EQ(files[1].size, bytes_of("config.json").size());
  EXPECT_EQ(files[2].path, "sub/dir/weights.bin");
  EXPECT_EQ(files[2].size, 5u * 1024);
  // Five entries (two of them folders) in pages of two.
  EXPECT_EQ(hub_.counts().tree, 3);

  // An unknown repository ends in an Error whose message contains "was not found".
  EXPECT_NE(failure_of([] { client().list_files("test-org/missing"); }).find("was not found"),
            std::string::npos);
}

TEST_F(HubClientTest, BadHubsEndInAClearMessageAndLoseNothing) {
  // config.json is fetched first as a file that every failing case must leave untouched.
  const auto kept = client().download_file(REPO, "config.json");
  struct Case {
    Fault fault;
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {Fault::WrongBytes, "big.gguf", "does not match the SHA-256 checksum"},
      {Fault::WrongSize, "big.gguf", "sent more than the"},
      {Fault::BlobLoop, "big.gguf", "Too many redirects"},
      {Fault::ResolveLoop, "big.gguf", "redirected the request for big.gguf too many times"},
      {Fault::ServerError, "big.gguf", "answered HTTP 500 for big.gguf of test-org/models"},
      {Fault::Stall, "sub/dir/weights.bin", "Timed out waiting for 127.0.0.1:"},
      {Fault::None, "missing.bin", "missing.bin was not found in the model repository"},
  };
  // A one-second timeout makes the Stall case fail quickly instead of waiting the fixture's two
  // seconds.
  const ScopedEnv quick("HF_HUB_DOWNLOAD_TIMEOUT", "1");
  for (const auto& c : cases) {
    hub_.set_fault(c.fault);
    const std::string message = failure_of([&] { client().download_file(REPO, c.file); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // missing.bin has no bytes on the server, so there is no blob name to check for it.
    if (std::string(c.file) != "missing.bin") expect_nothing_stored_for(c.file);
    EXPECT_EQ(read_file(kept).value_or(""), bytes_of("config.json"));
  }
  // After the fault is cleared, a clean download of the same file succeeds, so no failed attempt
  // left anything that blocks it.
  hub_.set_fault(Fault::None);
  EXPECT_EQ(read_file(client().download_file(REPO, "big.gguf")).value_or(""), bytes_of("big.gguf"));
}

TEST_F(HubClientTest, UnreachableHubRaises) {
  hub_.stop();
  const std::string message = failure_of([] { client().download_file(REPO, "big.gguf"); });
  EXPECT_NE(message.find("Could not reach the model hub at " + hub_.endpoint()), std::string::npos)
      << message;
  EXPECT_NE(message.find("Connection refused"), std::string::npos) << message;
  // An unreachable hub leaves not even an empty snapshots folder.
  EXPECT_FALSE(fs::exists(repo_dir() / "snapshots"));
}

TEST_F(HubClientTest, OfflineModeUsesTheCacheOnly) {
  const auto cached = client().download_file(REPO, "config.json");
  hub_.reset_counts();
  // "1" is accepted here, as "True" is in the settings test.
  const ScopedEnv offline("HF_HUB_OFFLINE", "1");
  EXPECT_EQ(client().download_file(REPO, "config.json"), cached);
  EXPECT_NE(failure_of([] { client().download_file(REPO, "big.gguf"); }).find("offline"),
            std::string::npos);
  EXPECT_NE(failure_of([] { client().list_files(REPO); }).find("offline"), std::string::npos);
  // A count of zero shows that the offline check comes before any request, both for a download and
  // for a listing.
  EXPECT_EQ(hub_.counts().total, 0);
}

TEST_F(HubClientTest, TokenGoesToTheHubButNotToAnotherHost) {
  const ScopedEnv token("HF_TOKEN", "hf_secret_token");
  // Blobs are served from a second host, so the redirect leaves the hub's host.
  hub_.set_blobs_on_other_host(true);
  const auto path = client().download_file(REPO, "big.gguf");
  EXPECT_EQ(read_file(path).value_or(""), bytes_of("big.gguf"));
  const auto seen = hub_.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The resolve request to the hub carries the bearer token; the GET of the blob on the other host
  // must carry none.
  EXPECT_EQ(seen[0].authorization.value_or(""), "Bearer hf_secret_token");
  EXPECT_FALSE(seen[0].on_blob_host);
  EXPECT_TRUE(seen[1].on_blob_host);
  EXPECT_FALSE(seen[1].authorization) << "the token leaked to the storage host";

  // Failure messages never carry it.
  hub_.set_fault(Fault::ServerError);
  const std::string message = failure_of([] { client().download_file(REPO, "config.json"); });
  EXPECT_EQ(message.find("hf_secret_token"), std::string::npos);
}

TEST_F(HubClientTest, SnapshotDownloadsEveryFileAndResolvesLocally) {
  const auto c = client();
  // With true, snapshot answers from the cache alone: it fails here before anything is downloaded,
  // and it succeeds after the hub is stopped.
  EXPECT_NE(failure_of([&] { c.snapshot(REPO, true); }).find("not complete in the model cache"),
            std::string::npos);
  const auto folder = c.snapshot(REPO);
  EXPECT_EQ(folder, repo_dir() / "snapshots" / hub_.commit());
  for (const char* file : {"big.gguf", "config.json", "sub/dir/weights.bin"}) {
    EXPECT_EQ(read_file(folder / file).value_or(""), bytes_of(file)) << file;
  }
  hub_.stop();
  EXPECT_EQ(c.snapshot(REPO, true), folder);

  // A partial file (a download cut short) or a blob that went missing make it incomplete again.
  const fs::path blob = repo_dir() / "blobs" / HubServer::sha256_of(bytes_of("big.gguf"));
  // A partial file placed beside the complete blob is enough to make the local check fail.
  write_file_atomic(fs::path(blob.string() + ".incomplete"), "part");
  EXPECT_THROW(c.snapshot(REPO, true), Error);
  fs::remove(fs::path(blob.string() + ".incomplete"));
  EXPECT_EQ(c.snapshot(REPO, true), folder);
  // Deleting the blob makes the snapshot incomplete, even though its symlink in snapshots is still
  // there.
  fs::remove(blob);
  EXPECT_THROW(c.snapshot(REPO, true), Error);
}

TEST_F(HubClientTest, TwoThreadsFetchingOneFileDownloadItOnce) {
  // The throttle slows the blob enough that both threads are fetching at the same time.
  hub_.set_throttle(64 * 1024, std::chrono::milliseconds(20));
  fs::path a;
  fs::path b;
  std::thread other([&] { a = client().download_file(REPO, "big.gguf"); });
  b = client().download_file(REPO, "big.gguf");
  other.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(read_file(a).value_or(""), bytes_of("big.gguf"));
  // A single blob request shows that the second thread waited for the first, then used the file it
  // stored.
  EXPECT_EQ(hub_.counts().blob, 1);
}

TEST_F(HubClientTest, RejectsNamesThatWouldLeaveTheCache) {
  struct Case {
    const char* repo;
    const char* file;
  };
  // The cases cover parent-folder segments, too many segments, a leading dot, empty names,
  // absolute paths and backslashes.
  const Case cases[] = {
      {"../evil", "x"}, {"org/..", "x"},       {"a/b/c", "x"},      {".hidden/x", "x"}, {"", "x"},
      {REPO, "../x"},   {REPO, "/etc/passwd"}, {REPO, "a/../../x"}, {REPO, "a\\b"},     {REPO, ""},
  };
  for (const auto& c : cases) {
    const std::string message = failure_of([&] { client().download_file(c.repo, c.file); });
    EXPECT_NE(message.find("Invalid model"), std::string::npos) << c.repo << " " << c.file;
  }
  EXPECT_TRUE(hub::valid_repo_id("openbmb/VoxCPM2"));
  EXPECT_TRUE(hub::valid_repo_id("gpt2"));
  EXPECT_TRUE(hub::valid_repo_path("sub/dir/model-00001-of-00002.safetensors"));
  // A count of zero shows that the names are checked before any request is made.
  EXPECT_EQ(hub_.counts().total, 0);

  // A hub that names a commit like a path is refused before anything is written.
  hub_.set_commit("../../escape");
  EXPECT_NE(failure_of([] { client().download_file(REPO, "big.gguf"); }).find("invalid commit"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(cache() / "escape"));
}

}  // namespace
}  // namespace lirra::testing
