#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "token_cipher.h"

struct sqlite3;

// The service's state in one SQLite file (WAL mode). Every call is one short transaction under
// one mutex; a failing store throws StoreError and the next call tries again.
namespace lirra::backend {

// Seconds since the Unix epoch, the unit of every time the store keeps.
inline double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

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

// A channel's sign-in at its provider (Twitch today): who signed in, what they granted and the
// tokens the service acts with. Tokens are sealed with the store's cipher before they are written.
struct LinkedAccount {
  std::string user_id;  // the provider's id of the channel's user
  std::vector<std::string> scopes;
  std::string access_token;
  std::string refresh_token;
  double expires_at = 0;       // seconds since the epoch
  bool needs_sign_in = false;  // the tokens stopped working: the streamer must sign in again
};

// A pending sign-in at a provider: the pairing it completes.
struct SignInState {
  std::string pair_id;
  std::string service;
};

class BackendStore {
 public:
  // `cipher` seals the provider tokens; without one, storing an account throws StoreError.
  explicit BackendStore(std::filesystem::path file,
                        std::shared_ptr<const TokenCipher> cipher = nullptr);
  ~BackendStore();
  BackendStore(const BackendStore&) = delete;
  BackendStore& operator=(const BackendStore&) = delete;

  // Opens the file (created readable by its owner only, as are its -wal and -shm) and creates
  // the tables when needed. Throws StoreError.
  void open();

  // A single-use, random `state` for a sign-in at a provider, bound to the pairing id; it expires
  // with the pairing.
  std::string issue_sign_in_state(const std::string& pair_id, const std::string& service);
  // The pairing of a live state, once; nullopt for an unknown, used or expired one.
  std::optional<SignInState> take_sign_in_state(const std::string& state);

  // The channel's linked account at its provider; nullopt when it has none (a development
  // channel) or its tokens cannot be opened (another key).
  std::optional<LinkedAccount> account(const Channel& channel);
  void put_account(const Channel& channel, const LinkedAccount& account);
  // Keeps the tokens, marks the account as needing a new sign-in.
  void mark_sign_in_needed(const Channel& channel);
  // Every channel of `service` with a linked account.
  std::vector<Channel> linked_channels(const std::string& service);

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

  std::string seal(const Channel& channel, const char* field, const std::string& token) const;

  const std::filesystem::path file_;
  const std::shared_ptr<const TokenCipher> cipher_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace lirra::backend
