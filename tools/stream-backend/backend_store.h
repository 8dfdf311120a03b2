#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

struct sqlite3;

// The service's state in one SQLite file (WAL mode). Every call is one short transaction under
// one mutex; a failing store throws StoreError and the next call tries again.
namespace lirra::backend {

class StoreError : public Error {
 public:
  using Error::Error;
};

// A channel of one service: the unit every token, reward and alert belongs to.
struct Channel {
  std::string service;  // "twitch" or "youtube"
  std::string login;
};

struct AppSession {
  Channel channel;
  std::string token_id;  // the public half of the token: safe to log and to key streams by
};

struct Reward {
  std::string id;
  std::string title;
  long long cost = 0;
  std::string action;
  std::optional<std::string> prompt;
  bool enabled = true;
  Json to_json() const;
};

class BackendStore {
 public:
  explicit BackendStore(std::filesystem::path file);
  ~BackendStore();
  BackendStore(const BackendStore&) = delete;
  BackendStore& operator=(const BackendStore&) = delete;

  // Opens the file and creates the tables when needed. Throws StoreError.
  void open();

  // Pairing: the sign-in page approves an id for a channel; the first poll after that takes it.
  void approve_pairing(const std::string& pair_id, const Channel& channel);
  // nullopt while pending; the new token once approved (the pairing is then used up).
  std::optional<std::string> take_pairing(const std::string& pair_id);

  // A fresh app-session token for the channel ("<id>.<secret>"; only its hash is kept).
  std::string create_session(const Channel& channel);
  std::optional<AppSession> find_session(const std::string& token);

  std::vector<Reward> rewards(const Channel& channel);
  std::optional<Reward> reward(const Channel& channel, const std::string& id);
  void put_reward(const Channel& channel, const Reward& reward);
  bool delete_reward(const Channel& channel, const std::string& id);
  int set_rewards_enabled(const Channel& channel, bool enabled);

  Json ext_settings(const Channel& channel);
  void put_ext_settings(const Channel& channel, const Json& settings);
  Json ext_alerts(const Channel& channel);
  void put_ext_alerts(const Channel& channel, const Json& alerts);
  // The new version of the alert's image.
  long long put_image(const Channel& channel, long long alert_id, const std::string& content_type,
                      const std::string& data);
  bool delete_image(const Channel& channel, long long alert_id);
  // {"<alert id>": version, …}
  Json image_versions(const Channel& channel);

  void add_chat(const Channel& channel, const std::string& message);
  Json chat(const Channel& channel);
  void add_redemption_result(const Channel& channel, const std::string& reward_id,
                             const std::string& redemption_id, const std::string& status);
  Json redemption_results(const Channel& channel);

  // Everything kept for the channel except secrets.
  Json export_channel(const Channel& channel);
  // Removes the channel's data and every one of its sessions.
  void erase_channel(const Channel& channel);

 private:
  class Statement;
  sqlite3* db();  // opens on demand
  void exec(const char* sql);

  const std::filesystem::path file_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace lirra::backend
