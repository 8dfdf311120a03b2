#include "lan/discovery.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "base/env.h"
#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "base/threads.h"
#include "lan/synth_server.h"
#include "store/config.h"
#include "synthesis/remote_engine.h"

namespace lirra::lan {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

constexpr auto RECEIVE_WAIT = std::chrono::milliseconds(1'000);

struct Datagram {
  std::string data;
  std::string source;
};

// The UDP socket of one beacon or listener. Every socket operation runs on the owner thread;
// other threads reach it only by posting (send_later, close_later).
class DiscoverySocket {
 public:
  void open(unsigned short port) {
    boost::system::error_code ec;
    socket_.open(udp::v4(), ec);
    if (!ec) socket_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) {
      boost::system::error_code ignored;  // not every system offers port reuse
      socket_.set_option(ReusePort(true), ignored);
      socket_.set_option(asio::socket_base::broadcast(true), ec);
    }
    if (!ec) socket_.bind({asio::ip::address_v4::any(), port}, ec);
    if (ec) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      throw Error("Could not open the discovery port " + std::to_string(port) + ": " +
                  ec.message());
    }
    port_ = port;
  }

  // Broadcasts `data` now; failures are ignored (the next tick tries again). Owner thread.
  void send(const std::string& data) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address_v4(discovery_broadcast_address(), ec);
    if (ec) return;
    socket_.send_to(asio::buffer(data), udp::endpoint(address, port_), 0, ec);
  }

  void send_later(std::string data) {
    asio::post(ioc_, [this, data = std::move(data)] { send(data); });
  }

  void close_later() {
    asio::post(ioc_, [this] {
      closed_ = true;
      boost::system::error_code ignored;
      socket_.close(ignored);
    });
  }

  // Waits up to RECEIVE_WAIT. Nothing on a time-out or an oversized datagram; `failed` is set
  // when the socket is closed or broken. Owner thread.
  std::optional<Datagram> receive(bool& failed) {
    std::optional<Datagram> got;
    if (closed_) {
      failed = true;
      return got;
    }
    udp::endpoint sender;
    bool done = false;
    socket_.async_receive_from(
        asio::buffer(buffer_), sender, [&](const boost::system::error_code& ec, std::size_t size) {
          done = true;
          if (ec) {
            failed = failed || ec != asio::error::operation_aborted || closed_;
            return;
          }
          if (size > DATAGRAM_MAX) return;  // longer than allowed
          got = Datagram{std::string(buffer_.data(), size), sender.address().to_string()};
        });
    ioc_.restart();
    ioc_.run_for(RECEIVE_WAIT);
    if (!done) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
      ioc_.restart();
      ioc_.run();  // the cancelled receive completes (and any posted close runs)
    }
    if (closed_) failed = true;
    return got;
  }

 private:
  asio::io_context ioc_;
  udp::socket socket_{ioc_};
  unsigned short port_ = 0;
  bool closed_ = false;
  // One byte more than allowed: a full buffer means the datagram was too long.
  std::array<char, DATAGRAM_MAX + 1> buffer_{};
};

std::optional<long long> port_number(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) return static_cast<long long>(value.get<double>());
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    if (digits) return parse_int(text);
  }
  return std::nullopt;
}

bool is_query(std::string_view data) {
  const auto json = parse_json(data);
  return json && json->is_object() && json->value("lirra", Json()) == "query";
}

// Runs `loop` on a named thread until `stop` is set; join() waits for it.
class LoopThread {
 public:
  void start(std::string name, std::function<void()> loop) {
    thread_ = start_thread(std::move(name), std::move(loop));
  }
  void join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  std::thread thread_;
};

// The socket and thread of one beacon or listener.
struct DiscoveryLoop {
  DiscoverySocket socket;
  LoopThread thread;
  std::mutex lifecycle;
  bool started = false;
  std::atomic<bool> stopping{false};

  // Binds `port` and runs `run` on a thread named `name`; nothing when already started.
  void start(unsigned short port, std::string name, std::function<void()> run) {
    const std::lock_guard lock(lifecycle);
    if (started) return;
    socket.open(port);
    started = true;
    thread.start(std::move(name), std::move(run));
  }
  // Closing the socket ends the thread's wait at once.
  void stop() {
    const std::lock_guard lock(lifecycle);
    if (!started || stopping) return;
    stopping = true;
    socket.close_later();
    thread.join();
  }
};

}  // namespace

std::string discovery_broadcast_address() {
  const std::string value = trim(env_get_or(config::ENV_DISCOVERY_BROADCAST, ""));
  return value.empty() ? "255.255.255.255" : value;
}

unsigned short discovery_port() {
  const std::string value = trim(env_get_or(config::ENV_DISCOVERY_PORT, ""));
  if (value.empty() || value.size() > 5 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return DISCOVERY_PORT;
  }
  const int port = std::stoi(value);
  return port >= 1 && port <= 65535 ? static_cast<unsigned short>(port) : DISCOVERY_PORT;
}

std::string encode_beacon(const std::string& name, int port, bool auth) {
  const std::string quoted = Json(name).dump(-1, ' ', true, Json::error_handler_t::replace);
  return "{\"lirra\": \"synth\", \"name\": " + quoted + ", \"port\": " + std::to_string(port) +
         ", \"proto\": " + std::to_string(REMOTE_PROTO) +
         ", \"auth\": " + (auth ? "true" : "false") + "}";
}

std::optional<ListedHost> parse_beacon(std::string_view data, const std::string& host) {
  const auto json = parse_json(data);
  if (!json || !json->is_object() || json->value("lirra", Json()) != "synth") return std::nullopt;
  const auto port = port_number(json->value("port", Json()));
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  ListedHost listed;
  const Json name = json->value("name", Json());
  // Anyone on the network can advertise: a name never carries a line break, an escape sequence
  // or a length that stretches the picker.
  listed.name = name.is_string() ? display_text(name.get<std::string>(), HOST_NAME_MAX_CHARS) : "";
  if (listed.name.empty()) listed.name = host;
  listed.host = host;
  listed.port = static_cast<int>(*port);
  const Json auth = json->value("auth", Json());
  listed.auth = auth.is_boolean() && auth.get<bool>();
  const Json proto = json->value("proto", Json());
  listed.proto = proto.is_number_integer() ? proto.get<long long>() : -1;
  return listed;
}

// ---- Beacon ----

struct Beacon::Core : DiscoveryLoop {
  std::string advert;
  unsigned short disc_port;

  void run() {
    std::optional<std::chrono::steady_clock::time_point> last;
    while (!stopping) {
      const auto now = std::chrono::steady_clock::now();
      if (!last || now - *last >= BEACON_INTERVAL) {
        socket.send(advert);
        last = now;
      }
      bool failed = false;
      const auto datagram = socket.receive(failed);
      if (failed) return;
      // An answer to a query does not move the regular schedule.
      if (datagram && is_query(datagram->data)) socket.send(advert);
    }
  }
};

Beacon::Beacon(int http_port, std::string name, bool auth, unsigned short disc_port)
    : core_(std::make_shared<Core>()) {
  core_->advert = encode_beacon(name.empty() ? host_name() : name, http_port, auth);
  core_->disc_port = disc_port;
}

Beacon::~Beacon() {
  stop();
}

void Beacon::start() {
  core_->start(core_->disc_port, "lirra-beacon", [core = core_] { core->run(); });
}

void Beacon::stop() {
  core_->stop();
}

// ---- Listener ----

struct Listener::Core : DiscoveryLoop {
  unsigned short disc_port;
  Now now;

  struct Entry {
    ListedHost host;
    Clock::time_point heard;
  };
  mutable std::mutex table_mutex;
  std::map<std::pair<std::string, int>, Entry> table;

  void run() {
    socket.send(query_text());
    while (!stopping) {
      bool failed = false;
      const auto datagram = socket.receive(failed);
      if (failed) return;
      if (!datagram) continue;
      auto listed = parse_beacon(datagram->data, datagram->source);
      if (!listed) continue;
      const std::lock_guard lock(table_mutex);
      auto key = std::make_pair(listed->host, listed->port);
      table[std::move(key)] = Entry{std::move(*listed), now()};
      forget_oldest();
    }
  }

  // A flood of fake adverts costs a bounded table: the least recently heard entries go.
  void forget_oldest() {
    while (table.size() > MAX_LISTED_HOSTS) {
      table.erase(std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.heard < b.second.heard;
      }));
    }
  }

  static std::string query_text() { return "{\"lirra\": \"query\"}"; }
};

Listener::Listener(unsigned short disc_port, Now now) : core_(std::make_shared<Core>()) {
  core_->disc_port = disc_port;
  core_->now = now ? std::move(now) : Now([] { return Clock::now(); });
}

Listener::~Listener() {
  stop();
}

void Listener::start() {
  core_->start(core_->disc_port, "lirra-discovery", [core = core_] { core->run(); });
}

void Listener::query() {
  const std::lock_guard lock(core_->lifecycle);
  if (core_->started && !core_->stopping) core_->socket.send_later(Core::query_text());
}

std::vector<ListedHost> Listener::servers() const {
  std::vector<const Core::Entry*> live;
  const std::lock_guard lock(core_->table_mutex);
  const auto now = core_->now();
  for (const auto& [key, entry] : core_->table) {
    if (now - entry.heard <= ENTRY_TTL && entry.host.proto == REMOTE_PROTO) {
      live.push_back(&entry);
    }
  }
  std::stable_sort(live.begin(), live.end(),
                   [](const auto* a, const auto* b) { return a->heard > b->heard; });
  std::vector<ListedHost> hosts;
  hosts.reserve(std::min(live.size(), MAX_LISTED_HOSTS));
  for (const auto* entry : live) {
    if (hosts.size() == MAX_LISTED_HOSTS) break;
    hosts.push_back(entry->host);
  }
  return hosts;
}

void Listener::stop() {
  core_->stop();
}

}  // namespace lirra::lan
