#include "backend_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "base/random.h"
#include "base/sha256.h"

namespace lirra::backend {

namespace {

constexpr int BUSY_TIMEOUT_MS = 2000;
constexpr double PAIRING_LIFETIME_S = 600;
constexpr size_t TOKEN_ID_BYTES = 8;
constexpr size_t TOKEN_SECRET_BYTES = 32;

constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS pairings(
  id TEXT PRIMARY KEY, service TEXT NOT NULL, login TEXT NOT NULL, created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, service TEXT NOT NULL, login TEXT NOT NULL,
  created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS rewards(
  service TEXT NOT NULL, login TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL,
  cost INTEGER NOT NULL, action TEXT NOT NULL, prompt TEXT, enabled INTEGER NOT NULL,
  created REAL NOT NULL, PRIMARY KEY(service, login, id));
CREATE TABLE IF NOT EXISTS ext_settings(
  service TEXT NOT NULL, login TEXT NOT NULL, settings TEXT NOT NULL,
  PRIMARY KEY(service, login));
CREATE TABLE IF NOT EXISTS ext_alerts(
  service TEXT NOT NULL, login TEXT NOT NULL, alerts TEXT NOT NULL, PRIMARY KEY(service, login));
CREATE TABLE IF NOT EXISTS ext_images(
  service TEXT NOT NULL, login TEXT NOT NULL, alert_id INTEGER NOT NULL,
  content_type TEXT NOT NULL, data BLOB NOT NULL, version INTEGER NOT NULL,
  PRIMARY KEY(service, login, alert_id));
CREATE TABLE IF NOT EXISTS chat(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, service TEXT NOT NULL, login TEXT NOT NULL,
  message TEXT NOT NULL, at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS sign_in_states(
  state_hash TEXT PRIMARY KEY, pair_id TEXT NOT NULL, service TEXT NOT NULL, created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
  service TEXT NOT NULL, login TEXT NOT NULL, user_id TEXT NOT NULL, scopes TEXT NOT NULL,
  access_token BLOB NOT NULL, refresh_token BLOB NOT NULL, expires_at REAL NOT NULL,
  needs_sign_in INTEGER NOT NULL, PRIMARY KEY(service, login));
CREATE TABLE IF NOT EXISTS redemption_results(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, service TEXT NOT NULL, login TEXT NOT NULL,
  reward_id TEXT NOT NULL, redemption_id TEXT NOT NULL, status TEXT NOT NULL, at REAL NOT NULL);
)sql";

// The database and its -wal and -shm hold session hashes and sealed tokens: owner only. SQLite
// gives the -wal and -shm files the mode of the database file, so creating that one 0600 (and
// tightening an older, looser one) covers all three.
void create_private(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // sqlite3_open reports why
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, info.st_mode & 0700);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    const auto side = file.string() + suffix;
    if (::stat(side.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
      ::chmod(side.c_str(), info.st_mode & 0700);
    }
  }
}

std::string join_scopes(const std::vector<std::string>& scopes) {
  Json list = Json::array();
  for (const auto& s : scopes) list.push_back(s);
  return list.dump();
}

std::vector<std::string> split_scopes(const std::string& text) {
  std::vector<std::string> out;
  const auto list = parse_json(text);
  if (!list || !list->is_array()) return out;
  for (const auto& s : *list) {
    if (s.is_string()) out.push_back(s.get<std::string>());
  }
  return out;
}

}  // namespace

// One prepared statement; binds by position, steps row by row, finalizes itself.
class BackendStore::Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(const std::string& text) {
    check(sqlite3_bind_text(stmt_, ++index_, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(const Channel& channel) { return bind(channel.service).bind(channel.login); }
  Statement& bind(long long value) {
    check(sqlite3_bind_int64(stmt_, ++index_, value));
    return *this;
  }
  Statement& bind(double value) {
    check(sqlite3_bind_double(stmt_, ++index_, value));
    return *this;
  }
  Statement& bind(const std::optional<std::string>& text) {
    if (text) return bind(*text);
    check(sqlite3_bind_null(stmt_, ++index_));
    return *this;
  }
  Statement& bind_blob(const std::string& data) {
    check(sqlite3_bind_blob(stmt_, ++index_, data.data(), static_cast<int>(data.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }

  // True while there is a row.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  void run() {
    while (step()) {
    }
  }
  int changes() const { return sqlite3_changes(db_); }

  std::string text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : "";
  }
  std::optional<std::string> optional_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  long long integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() const {
    throw StoreError(std::string("store unavailable: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int index_ = 0;
};

Json Reward::to_json() const {
  return Json{{"id", id},         {"title", title},
              {"cost", cost},     {"enabled", enabled},
              {"action", action}, {"prompt", prompt ? Json(*prompt) : Json(nullptr)}};
}

BackendStore::BackendStore(std::filesystem::path file, std::shared_ptr<const TokenCipher> cipher)
    : file_(std::move(file)), cipher_(std::move(cipher)) {}

BackendStore::~BackendStore() {
  sqlite3_close_v2(db_);
}

void BackendStore::open() {
  const std::lock_guard lock(mutex_);
  db();
}

sqlite3* BackendStore::db() {
  if (db_) return db_;
  create_private(file_);
  sqlite3* handle = nullptr;
  const int rc =
      sqlite3_open_v2(file_.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    throw StoreError("store unavailable: " + why + " (" + file_.string() + ")");
  }
  sqlite3_busy_timeout(handle, BUSY_TIMEOUT_MS);
  db_ = handle;
  try {
    exec("PRAGMA journal_mode=WAL;");
    exec("PRAGMA foreign_keys=ON;");
    exec(SCHEMA);
  } catch (const StoreError&) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
  return db_;
}

void BackendStore::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw StoreError("store unavailable: " + why + " (" + file_.string() + ")");
  }
}

void BackendStore::approve_pairing(const std::string& pair_id, const Channel& channel) {
  const std::lock_guard lock(mutex_);
  Statement(db(), "INSERT OR REPLACE INTO pairings(id, service, login, created) VALUES(?,?,?,?)")
      .bind(pair_id)
      .bind(channel)
      .bind(now_seconds())
      .run();
}

std::optional<std::string> BackendStore::take_pairing(const std::string& pair_id) {
  std::optional<Channel> channel;
  {
    const std::lock_guard lock(mutex_);
    Statement(db(), "DELETE FROM pairings WHERE created < ?")
        .bind(now_seconds() - PAIRING_LIFETIME_S)
        .run();
    Statement find(db(), "SELECT service, login FROM pairings WHERE id = ?");
    find.bind(pair_id);
    if (!find.step()) return std::nullopt;
    channel = Channel{find.text(0), find.text(1)};
    Statement(db(), "DELETE FROM pairings WHERE id = ?").bind(pair_id).run();
  }
  return create_session(*channel);
}

std::string BackendStore::create_session(const Channel& channel) {
  const std::string id = random_hex(TOKEN_ID_BYTES);
  const std::string secret = random_hex(TOKEN_SECRET_BYTES);
  const std::lock_guard lock(mutex_);
  Statement(db(),
            "INSERT INTO sessions(id, secret_hash, service, login, created) VALUES(?,?,?,?,?)")
      .bind(id)
      .bind(sha256_hex(secret))
      .bind(channel)
      .bind(now_seconds())
      .run();
  return id + "." + secret;
}

std::optional<AppSession> BackendStore::find_session(const std::string& token) {
  const auto dot = token.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string id = token.substr(0, dot);
  const std::string secret_hash = sha256_hex(std::string_view(token).substr(dot + 1));
  const std::lock_guard lock(mutex_);
  Statement find(db(), "SELECT secret_hash, service, login FROM sessions WHERE id = ?");
  find.bind(id);
  if (!find.step()) return std::nullopt;
  // The id only selects the row; the secret is checked in constant time.
  if (!constant_time_equal(find.text(0), secret_hash)) return std::nullopt;
  return AppSession{{find.text(1), find.text(2)}, id};
}

std::string BackendStore::issue_sign_in_state(const std::string& pair_id,
                                              const std::string& service) {
  const std::string state = random_base64url(24);
  const std::lock_guard lock(mutex_);
  Statement(db(), "DELETE FROM sign_in_states WHERE created < ? OR pair_id = ?")
      .bind(now_seconds() - PAIRING_LIFETIME_S)
      .bind(pair_id)
      .run();
  Statement(db(),
            "INSERT INTO sign_in_states(state_hash, pair_id, service, created) VALUES(?,?,?,?)")
      .bind(sha256_hex(state))
      .bind(pair_id)
      .bind(service)
      .bind(now_seconds())
      .run();
  return state;
}

std::optional<SignInState> BackendStore::take_sign_in_state(const std::string& state) {
  const std::string hash = sha256_hex(state);
  const std::lock_guard lock(mutex_);
  Statement find(
      db(), "SELECT pair_id, service FROM sign_in_states WHERE state_hash = ? AND created >= ?");
  find.bind(hash).bind(now_seconds() - PAIRING_LIFETIME_S);
  std::optional<SignInState> found;
  if (find.step()) found = SignInState{find.text(0), find.text(1)};
  Statement(db(), "DELETE FROM sign_in_states WHERE state_hash = ?").bind(hash).run();
  return found;
}

std::string BackendStore::seal(const Channel& channel, const char* field,
                               const std::string& token) const {
  if (!cipher_) throw StoreError("store unavailable: no token key");
  return cipher_->seal(token, channel.service + "/" + channel.login + "/" + field);
}

std::optional<LinkedAccount> BackendStore::account(const Channel& channel) {
  const std::lock_guard lock(mutex_);
  Statement find(db(),
                 "SELECT user_id, scopes, access_token, refresh_token, expires_at, needs_sign_in "
                 "FROM accounts WHERE service = ? AND login = ?");
  find.bind(channel);
  if (!find.step() || !cipher_) return std::nullopt;
  const std::string label = channel.service + "/" + channel.login + "/";
  auto access = cipher_->open(find.text(2), label + "access");
  auto refresh = cipher_->open(find.text(3), label + "refresh");
  if (!access || !refresh) return std::nullopt;
  return LinkedAccount{find.text(0),       split_scopes(find.text(1)),
                       std::move(*access), std::move(*refresh),
                       find.real(4),       find.integer(5) != 0};
}

void BackendStore::put_account(const Channel& channel, const LinkedAccount& account) {
  const std::string access = seal(channel, "access", account.access_token);
  const std::string refresh = seal(channel, "refresh", account.refresh_token);
  const std::lock_guard lock(mutex_);
  Statement(db(),
            "INSERT OR REPLACE INTO accounts(service, login, user_id, scopes, access_token, "
            "refresh_token, expires_at, needs_sign_in) VALUES(?,?,?,?,?,?,?,?)")
      .bind(channel)
      .bind(account.user_id)
      .bind(join_scopes(account.scopes))
      .bind_blob(access)
      .bind_blob(refresh)
      .bind(account.expires_at)
      .bind(static_cast<long long>(account.needs_sign_in))
      .run();
}

void BackendStore::mark_sign_in_needed(const Channel& channel) {
  const std::lock_guard lock(mutex_);
  Statement(db(), "UPDATE accounts SET needs_sign_in = 1 WHERE service = ? AND login = ?")
      .bind(channel)
      .run();
}

std::vector<Channel> BackendStore::linked_channels(const std::string& service) {
  const std::lock_guard lock(mutex_);
  Statement list(db(), "SELECT login FROM accounts WHERE service = ? ORDER BY login");
  list.bind(service);
  std::vector<Channel> out;
  while (list.step()) out.push_back({service, list.text(0)});
  return out;
}

std::vector<Reward> BackendStore::rewards(const Channel& channel) {
  const std::lock_guard lock(mutex_);
  Statement list(db(),
                 "SELECT id, title, cost, action, prompt, enabled FROM rewards "
                 "WHERE service = ? AND login = ? ORDER BY created, id");
  list.bind(channel);
  std::vector<Reward> out;
  while (list.step()) {
    out.push_back({list.text(0), list.text(1), list.integer(2), list.text(3), list.optional_text(4),
                   list.integer(5) != 0});
  }
  return out;
}

std::optional<Reward> BackendStore::reward(const Channel& channel, const std::string& id) {
  for (auto& r : rewards(channel)) {
    if (r.id == id) return std::move(r);
  }
  return std::nullopt;
}

void BackendStore::put_reward(const Channel& channel, const Reward& reward) {
  const std::lock_guard lock(mutex_);
  Statement update(db(),
                   "UPDATE rewards SET title = ?, cost = ?, action = ?, prompt = ?, enabled = ? "
                   "WHERE service = ? AND login = ? AND id = ?");
  update.bind(reward.title)
      .bind(reward.cost)
      .bind(reward.action)
      .bind(reward.prompt)
      .bind(static_cast<long long>(reward.enabled))
      .bind(channel)
      .bind(reward.id)
      .run();
  if (update.changes() > 0) return;
  Statement(db(),
            "INSERT INTO rewards(service, login, id, title, cost, action, prompt, enabled, "
            "created) VALUES(?,?,?,?,?,?,?,?,?)")
      .bind(channel)
      .bind(reward.id)
      .bind(reward.title)
      .bind(reward.cost)
      .bind(reward.action)
      .bind(reward.prompt)
      .bind(static_cast<long long>(reward.enabled))
      .bind(now_seconds())
      .run();
}

bool BackendStore::delete_reward(const Channel& channel, const std::string& id) {
  const std::lock_guard lock(mutex_);
  Statement remove(db(), "DELETE FROM rewards WHERE service = ? AND login = ? AND id = ?");
  remove.bind(channel).bind(id).run();
  return remove.changes() > 0;
}

int BackendStore::set_rewards_enabled(const Channel& channel, bool enabled) {
  const std::lock_guard lock(mutex_);
  Statement update(db(), "UPDATE rewards SET enabled = ? WHERE service = ? AND login = ?");
  update.bind(static_cast<long long>(enabled)).bind(channel).run();
  return update.changes();
}

Json BackendStore::ext_settings(const Channel& channel) {
  const std::lock_guard lock(mutex_);
  Statement find(db(), "SELECT settings FROM ext_settings WHERE service = ? AND login = ?");
  find.bind(channel);
  if (find.step()) {
    if (auto stored = parse_json(find.text(0)); stored && stored->is_object()) return *stored;
  }
  return Json{{"bits", 100}, {"max_len", 200}, {"enabled", true}};
}

void BackendStore::put_ext_settings(const Channel& channel, const Json& settings) {
  const std::lock_guard lock(mutex_);
  Statement(db(), "INSERT OR REPLACE INTO ext_settings(service, login, settings) VALUES(?,?,?)")
      .bind(channel)
      .bind(settings.dump())
      .run();
}

Json BackendStore::ext_alerts(const Channel& channel) {
  const std::lock_guard lock(mutex_);
  Statement find(db(), "SELECT alerts FROM ext_alerts WHERE service = ? AND login = ?");
  find.bind(channel);
  if (find.step()) {
    if (auto stored = parse_json(find.text(0)); stored && stored->is_array()) return *stored;
  }
  return Json::array();
}

void BackendStore::put_ext_alerts(const Channel& channel, const Json& alerts) {
  const std::lock_guard lock(mutex_);
  Statement(db(), "INSERT OR REPLACE INTO ext_alerts(service, login, alerts) VALUES(?,?,?)")
      .bind(channel)
      .bind(alerts.dump())
      .run();
}

long long BackendStore::put_image(const Channel& channel, long long alert_id,
                                  const std::string& content_type, const std::string& data) {
  const std::lock_guard lock(mutex_);
  long long version = 1;
  {
    Statement find(
        db(), "SELECT version FROM ext_images WHERE service = ? AND login = ? AND alert_id = ?");
    find.bind(channel).bind(alert_id);
    if (find.step()) version = find.integer(0) + 1;
  }
  Statement(db(),
            "INSERT OR REPLACE INTO ext_images(service, login, alert_id, content_type, data, "
            "version) VALUES(?,?,?,?,?,?)")
      .bind(channel)
      .bind(alert_id)
      .bind(content_type)
      .bind_blob(data)
      .bind(version)
      .run();
  return version;
}

bool BackendStore::delete_image(const Channel& channel, long long alert_id) {
  const std::lock_guard lock(mutex_);
  Statement remove(db(), "DELETE FROM ext_images WHERE service = ? AND login = ? AND alert_id = ?");
  remove.bind(channel).bind(alert_id).run();
  return remove.changes() > 0;
}

Json BackendStore::image_versions(const Channel& channel) {
  const std::lock_guard lock(mutex_);
  Statement list(db(),
                 "SELECT alert_id, version FROM ext_images WHERE service = ? AND login = ? "
                 "ORDER BY alert_id");
  list.bind(channel);
  Json out = Json::object();
  while (list.step()) out[std::to_string(list.integer(0))] = list.integer(1);
  return out;
}

void BackendStore::add_chat(const Channel& channel, const std::string& message) {
  const std::lock_guard lock(mutex_);
  Statement(db(), "INSERT INTO chat(service, login, message, at) VALUES(?,?,?,?)")
      .bind(channel)
      .bind(message)
      .bind(now_seconds())
      .run();
}

Json BackendStore::chat(const Channel& channel) {
  const std::lock_guard lock(mutex_);
  Statement list(db(), "SELECT message FROM chat WHERE service = ? AND login = ? ORDER BY seq");
  list.bind(channel);
  Json out = Json::array();
  while (list.step()) out.push_back(list.text(0));
  return out;
}

void BackendStore::add_redemption_result(const Channel& channel, const std::string& reward_id,
                                         const std::string& redemption_id,
                                         const std::string& status) {
  const std::lock_guard lock(mutex_);
  Statement(db(),
            "INSERT INTO redemption_results(service, login, reward_id, redemption_id, status, at) "
            "VALUES(?,?,?,?,?,?)")
      .bind(channel)
      .bind(reward_id)
      .bind(redemption_id)
      .bind(status)
      .bind(now_seconds())
      .run();
}

Json BackendStore::redemption_results(const Channel& channel) {
  const std::lock_guard lock(mutex_);
  Statement list(db(),
                 "SELECT reward_id, redemption_id, status FROM redemption_results "
                 "WHERE service = ? AND login = ? ORDER BY seq");
  list.bind(channel);
  Json out = Json::array();
  while (list.step()) {
    out.push_back(
        {{"reward_id", list.text(0)}, {"redemption_id", list.text(1)}, {"status", list.text(2)}});
  }
  return out;
}

Json BackendStore::export_channel(const Channel& channel) {
  Json rewards_json = Json::array();
  for (const auto& r : rewards(channel)) rewards_json.push_back(r.to_json());
  return Json{{"service", channel.service},
              {"login", channel.login},
              {"rewards", std::move(rewards_json)},
              {"ext_settings", ext_settings(channel)},
              {"ext_alerts", ext_alerts(channel)},
              {"ext_images", image_versions(channel)},
              {"chat", chat(channel)},
              {"redemptions", redemption_results(channel)}};
}

void BackendStore::erase_channel(const Channel& channel) {
  const std::lock_guard lock(mutex_);
  db();
  exec("BEGIN IMMEDIATE;");
  try {
    for (const char* table : {"rewards", "ext_settings", "ext_alerts", "ext_images", "chat",
                              "redemption_results", "sessions", "pairings", "accounts"}) {
      Statement(db(),
                (std::string("DELETE FROM ") + table + " WHERE service = ? AND login = ?").c_str())
          .bind(channel)
          .run();
    }
    exec("COMMIT;");
  } catch (...) {
    char* ignored = nullptr;
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, &ignored);
    sqlite3_free(ignored);
    throw;
  }
}

}  // namespace lirra::backend
