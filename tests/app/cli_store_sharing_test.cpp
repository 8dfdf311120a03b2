// Several writers on one data folder: lirra-cli processes started together, killed halfway, and
// the application's own library calls at the same time. Every confirmed change must land, ids
// must stay unique and no file may be left without an entry.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_run_support.h"
#include "base/json.h"
#include "library/audio_fixtures.h"
#include "library/sounds.h"
#include "test_env.h"

namespace lirra {
namespace {

using namespace std::chrono_literals;

// One kind of add and how to find its result in the store afterwards.
struct Store {
  std::string group;     // lirra-cli command group
  std::string manifest;  // relative to the data folder
  std::string files;     // the folder of its files ("" when it has none)
};

const Store SOUNDS{"sounds", "sounds/sounds.json", "sounds"};
const Store VOICES{"voices", "voices/voices.json", "voices"};
const Store MEDIA{"media", "media/media.json", "media"};
const Store BITS{"bits", "bits_alerts.json", "bits_images"};
const Store BLOCKLIST{"blocklist", "blocklist.json", ""};

class SharedStores : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_tone(files_.path() / "tone.wav", 0.3, 22050);
    write_file_atomic(files_.path() / "party.gif", "GIF89a not decoded, stored byte for byte");
  }

  fs::path data() const { return home_.path() / "LirraTTS-Data"; }

  // The command line that adds entry `n` to `store`; its name is what the store lists.
  std::vector<std::string> add_args(const Store& store, const std::string& name) const {
    if (store.group == "sounds" || store.group == "voices") {
      return {store.group, "add", name, (files_.path() / "tone.wav").string()};
    }
    if (store.group == "media")
      return {"media", "add", name, (files_.path() / "party.gif").string()};
    if (store.group == "bits") return {"bits", "add", name, "sound:" + name, "100"};
    return {"blocklist", "add", name};
  }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args) const {
    ProcessSpec spec;
    spec.program = testing::app_dir() / "lirra-cli";
    spec.args = args;
    spec.env = env_.entries();
    return ChildProcess::start(spec);
  }

  Json stored(const Store& store) const {
    const auto text = read_file(data() / store.manifest);
    EXPECT_TRUE(text) << store.manifest << " is missing";
    const auto value = parse_json(text.value_or(""));
    EXPECT_TRUE(value) << store.manifest << " does not parse";
    return value.value_or(Json());
  }

  // The names the store lists, as the entries' own keys hold them.
  std::multiset<std::string> names(const Store& store) const {
    const Json value = stored(store);
    std::multiset<std::string> out;
    if (store.group == "blocklist") {
      for (const Json& word : value) out.insert(word.get<std::string>());
    } else if (store.group == "bits") {
      for (const Json& alert : value["alerts"]) out.insert(alert["title"].get<std::string>());
    } else {
      for (const Json& row : value) out.insert(row["name"].get<std::string>());
    }
    return out;
  }

  // Every file in the store's folder is named by an entry; no hidden leftovers either.
  void expect_no_orphans(const Store& store) const {
    if (store.files.empty()) return;
    const Json value = stored(store);
    std::set<std::string> named;
    const Json& rows = store.group == "bits" ? value["alerts"] : value;
    for (const Json& row : rows) {
      for (const char* key : {"file", "orig", "ref", "image"}) {
        if (row.contains(key) && row[key].is_string()) {
          named.insert(fs::path(row[key].get<std::string>()).filename().string());
        }
      }
    }
    const std::set<std::string> own{fs::path(store.manifest).filename().string(),
                                    fs::path(store.manifest).filename().string() + ".lock"};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data() / store.files, ec)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(named.count(name) || own.count(name)) << store.group << ": orphan " << name;
    }
  }

  // A change that writes each store once, so that it tidies up after killed writers.
  void touch_every_store() const {
    for (const Store& store : {SOUNDS, VOICES, MEDIA}) {
      testing::run_program(testing::app_dir() / "lirra-cli", {store.group, "remove", "-"}, env_);
    }
    testing::run_program(testing::app_dir() / "lirra-cli", {"bits", "remove", "999999"}, env_);
  }

  TempDir home_;
  testing::CleanEnv env_{home_.path()};
  TempDir files_;
};

TEST_F(SharedStores, TwentyProcessesAtOnceKeepEveryEntry) {
  for (const Store& store : {SOUNDS, VOICES, MEDIA, BITS, BLOCKLIST}) {
    std::vector<std::unique_ptr<ChildProcess>> writers;
    std::multiset<std::string> expected;
    for (int n = 0; n < 20; ++n) {
      const std::string name = store.group + "-" + std::to_string(n);
      writers.push_back(start(add_args(store, name)));
      expected.insert(name);
    }
    for (auto& writer : writers) EXPECT_EQ(writer->wait_for(120s), 0) << store.group;
    EXPECT_EQ(names(store), expected) << store.group;
    expect_no_orphans(store);
  }
  const Json bits = stored(BITS);
  std::set<long long> ids;
  for (const Json& alert : bits["alerts"]) ids.insert(alert["id"].get<long long>());
  EXPECT_EQ(ids.size(), 20u) << "Bits ids repeat";
}

TEST_F(SharedStores, TheApplicationAndLirraCliWriteAtOnce) {
  // The window's process adds through the library while lirra-cli processes add too.
  const testing::ScopedEnv data_home("XDG_DATA_HOME", home_.path().string());
  std::vector<std::unique_ptr<ChildProcess>> writers;
  std::multiset<std::string> expected;
  for (int n = 0; n < 10; ++n) {
    const std::string name = "cli-" + std::to_string(n);
    writers.push_back(start(add_args(SOUNDS, name)));
    expected.insert(name);
  }
  for (int n = 0; n < 10; ++n) {
    const std::string name = "app-" + std::to_string(n);
    sounds::add_sound(name, files_.path() / "tone.wav");
    expected.insert(name);
  }
  for (auto& writer : writers) EXPECT_EQ(writer->wait_for(120s), 0);
  EXPECT_EQ(names(SOUNDS), expected);
  expect_no_orphans(SOUNDS);
}

// Rounds of mixed writers, one of them killed at a random moment: the kill may lose that one
// change, never another, and never leaves a broken store.
TEST_F(SharedStores, KillStorm) {
  const std::vector<Store> stores{SOUNDS, VOICES, MEDIA, BITS, BLOCKLIST};
  std::mt19937 random(20261215);
  std::map<std::string, std::multiset<std::string>> confirmed;
  for (int round = 0; round < 30; ++round) {
    struct Writer {
      const Store* store;
      std::string name;
      std::unique_ptr<ChildProcess> process;
    };
    std::vector<Writer> writers;
    for (int n = 0; n < 16; ++n) {
      const Store& store = stores[static_cast<size_t>(n) % stores.size()];
      const std::string name = "r" + std::to_string(round) + "-" + std::to_string(n);
      writers.push_back({&store, name, start(add_args(store, name))});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    writers[random() % writers.size()].process->kill();
    for (Writer& writer : writers) {
      if (writer.process->wait_for(120s) == 0) confirmed[writer.store->group].insert(writer.name);
    }
  }
  touch_every_store();
  const Json bits = stored(BITS);
  std::set<long long> ids;
  size_t alerts = 0;
  for (const Json& alert : bits["alerts"]) {
    ids.insert(alert["id"].get<long long>());
    ++alerts;
  }
  EXPECT_EQ(ids.size(), alerts) << "Bits ids repeat";
  for (const Store& store : stores) {
    const std::multiset<std::string> present = names(store);
    for (const std::string& name : confirmed[store.group]) {
      EXPECT_EQ(present.count(name), 1u) << store.group << ": confirmed " << name << " is lost";
    }
    expect_no_orphans(store);
  }
}

}  // namespace
}  // namespace lirra
