#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/remote_engine.h"

// LAN discovery: hosts broadcast small JSON adverts over UDP, and machines that choose where to
// synthesize collect them. A beacon and a listener may share the port on one machine.
namespace lirra::lan {

inline constexpr unsigned short DISCOVERY_PORT = 47653;
inline constexpr std::chrono::milliseconds BEACON_INTERVAL{2'000};
inline constexpr std::chrono::milliseconds ENTRY_TTL{10'000};
// Datagrams are read into a buffer this large; longer ones are discarded.
inline constexpr size_t DATAGRAM_MAX = 2048;
// A listener keeps the hosts heard most recently, no more than this many.
inline constexpr size_t MAX_LISTED_HOSTS = 32;

// Where adverts and queries go: LIRRA_DISCOVERY_BROADCAST, else "255.255.255.255".
std::string discovery_broadcast_address();
// The discovery port: LIRRA_DISCOVERY_PORT when it names a port (tests that run side by side
// each take their own), else DISCOVERY_PORT.
unsigned short discovery_port();

// One host as a listener hands it out.
struct ListedHost {
  std::string name;  // the advert's name fit for display (display_text), else the source address
  std::string host;  // the datagram's source IPv4 address
  int port = 0;
  bool auth = false;
  long long proto = -1;  // as sent; -1 when missing or not an integer
  bool operator==(const ListedHost&) const = default;
};

// The advert, as {"lirra": "synth", "name": ..., "port": ..., "proto": 1, "auth": ...}.
std::string encode_beacon(const std::string& name, int port, bool auth);

// A listed host when `data` is an advert of this application; nullopt for anything else.
std::optional<ListedHost> parse_beacon(std::string_view data, const std::string& host);

// Broadcasts the advert every 2 s and answers a query at once, on the thread "lirra-beacon".
class Beacon {
 public:
  // An empty name means the machine's host name.
  explicit Beacon(int http_port, std::string name = "", bool auth = false,
                  unsigned short disc_port = discovery_port());
  ~Beacon();  // stop()
  Beacon(const Beacon&) = delete;
  Beacon& operator=(const Beacon&) = delete;

  // Binds the discovery port and starts the thread; nothing when already started. Throws
  // lirra::Error when the port cannot be bound.
  void start();
  void stop();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// Collects adverts on the thread "lirra-discovery" and lists the hosts heard in the last 10 s.
class Listener {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `now` is the clock entries are stamped and aged with (tests move it).
  explicit Listener(unsigned short disc_port = discovery_port(), Now now = {});
  ~Listener();  // stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds, starts the thread and sends one query; nothing when already started. Throws
  // lirra::Error when the port cannot be bound.
  void start();
  // Broadcasts a query (any thread); hosts answer at once.
  void query();
  // Hosts heard within ENTRY_TTL that speak this protocol version, newest first, at most
  // MAX_LISTED_HOSTS. Any thread.
  std::vector<ListedHost> servers() const;
  void stop();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace lirra::lan
