#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "lan/discovery.h"
#include "lan/synth_server.h"
#include "lan_test_support.h"
#include "test_env.h"

namespace lirra::lan {
namespace {

using namespace lirra::testing;
using namespace std::chrono_literals;

// Sends one datagram to 127.0.0.1:port (unicast: only the one socket bound there hears it).
void send_datagram(unsigned short port, const std::string& data) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

bool lists(const Listener& listener, const std::string& name) {
  for (const auto& host : listener.servers()) {
    if (host.name == name) return true;
  }
  return false;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // Adverts and queries stay on this machine whatever the caller's environment says.
  ScopedEnv broadcast_{"LIRRA_DISCOVERY_BROADCAST", "127.255.255.255"};
  unsigned short port_ = free_udp_port();
};

TEST(BeaconFormatTest, AdvertsAreWrittenAndReadAsTheProtocolSays) {
  EXPECT_EQ(encode_beacon("STUDIO-PC", 8765, false),
            R"({"lirra": "synth", "name": "STUDIO-PC", "port": 8765, "proto": 1, "auth": false})");
  EXPECT_EQ(parse_beacon(encode_beacon("Büro", 8766, true), "10.0.0.7"),
            (ListedHost{"Büro", "10.0.0.7", 8766, true, 1}));

  struct Case {
    const char* what;
    std::string data;
    std::optional<ListedHost> host;
  };
  const std::vector<Case> cases = {
      {"port as text", R"({"lirra": "synth", "name": "A", "port": "8765", "proto": 1})",
       ListedHost{"A", "10.0.0.2", 8765, false, 1}},
      {"no name", R"({"lirra": "synth", "port": 9000, "proto": 1, "auth": true})",
       ListedHost{"10.0.0.2", "10.0.0.2", 9000, true, 1}},
      {"proto 2 is still read", R"({"lirra": "synth", "name": "B", "port": 1, "proto": 2})",
       ListedHost{"B", "10.0.0.2", 1, false, 2}},
      {"port missing", R"({"lirra": "synth", "name": "A"})", std::nullopt},
      {"port abc", R"({"lirra": "synth", "name": "A", "port": "abc"})", std::nullopt},
      {"a query", R"({"lirra": "query"})", std::nullopt},
      {"another app", R"({"app": "synth", "port": 1})", std::nullopt},
      {"not JSON", "hello there", std::nullopt},
      {"not an object", "[1, 2]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_beacon(c.data, "10.0.0.2"), c.host) << c.what;
}

// Anyone on the network can advertise: what a name holds never breaks a terminal line or a
// picker.
TEST(BeaconFormatTest, AdvertisedNamesAreFitForDisplay) {
  struct Case {
    const char* what;
    std::string name;
    std::string listed;
  };
  const std::vector<Case> cases = {
      {"a line break forging a second line", "STUDIO\n10.0.0.66 EVIL:1", "STUDIO10.0.0.66 EVIL:1"},
      {"an escape sequence clearing the terminal", "\x1b[2J\x1b[HSTUDIO", "[2J[HSTUDIO"},
      {"C1 controls and DEL",
       "A\xc2\x9b"
       "31mB\x7f",
       "A31mB"},
      {"text turned around",
       "\xe2\x80\xae"
       "CP-OIDUTS",
       "CP-OIDUTS"},
      {"300 characters", std::string(300, 'x'), std::string(HOST_NAME_MAX_CHARS, 'x')},
      {"100 letters of two bytes each", repeat("\u00fc", 100),
       repeat("\u00fc", HOST_NAME_MAX_CHARS)},
      {"only controls", "\r\n\t\x07", "10.0.0.2"},
      {"blank", "   ", "10.0.0.2"},
      {"an ordinary name", "B\u00fcro PC", "B\u00fcro PC"},
  };
  for (const auto& c : cases) {
    const auto listed = parse_beacon(encode_beacon(c.name, 8765, false), "10.0.0.2");
    ASSERT_TRUE(listed) << c.what;
    EXPECT_EQ(listed->name, c.listed) << c.what;
  }
}

TEST_F(DiscoveryTest, AFloodOfAdvertsListsOnlyTheMostRecentlyHeard) {
  std::atomic<long long> offset_ms{0};
  const auto base = std::chrono::steady_clock::now();
  Listener listener(port_, [&] { return base + std::chrono::milliseconds(offset_ms.load()); });
  listener.start();
  for (int i = 0; i < 300; ++i) {
    offset_ms = i;  // each advert heard a moment after the one before
    send_datagram(port_, encode_beacon("Fake " + std::to_string(i), 10'000 + i, false));
    ASSERT_TRUE(wait_until([&] { return lists(listener, "Fake " + std::to_string(i)); }));
  }
  const auto hosts = listener.servers();
  ASSERT_EQ(hosts.size(), MAX_LISTED_HOSTS);
  EXPECT_EQ(hosts.front().name, "Fake 299");
  EXPECT_EQ(hosts.back().name, "Fake " + std::to_string(300 - MAX_LISTED_HOSTS));
  // A real host heard after the flood is listed first.
  offset_ms = 1'000;
  send_datagram(port_, encode_beacon("STUDIO", 8765, true));
  ASSERT_TRUE(wait_until([&] { return lists(listener, "STUDIO"); }));
  EXPECT_EQ(listener.servers().front().name, "STUDIO");
  EXPECT_EQ(listener.servers().size(), MAX_LISTED_HOSTS);
}

TEST_F(DiscoveryTest, BeaconAndListenerShareThePortAndFindEachOther) {
  Beacon beacon(8765, "STUDIO", true, port_);
  beacon.start();
  Listener listener(port_);
  listener.start();  // after the beacon: its opening query is answered at once
  ASSERT_TRUE(wait_until([&] { return lists(listener, "STUDIO"); }));
  EXPECT_EQ(listener.servers().front(), (ListedHost{"STUDIO", "127.0.0.1", 8765, true, 1}));
  beacon.stop();
  listener.stop();
  listener.stop();  // twice is harmless
}

TEST_F(DiscoveryTest, ListenerSkipsWhatIsNoAdvertAndNeverListsAnotherProtocol) {
  Listener listener(port_);
  listener.start();
  send_datagram(port_, "not json at all");
  send_datagram(port_, R"({"lirra": "synth", "name": "Abc", "port": "abc", "proto": 1})");
  std::string long_advert = encode_beacon("TooLong", 7000, false);
  long_advert.insert(long_advert.size() - 1, std::string(3000, ' '));
  send_datagram(port_, long_advert);
  send_datagram(port_, R"({"lirra": "synth", "name": "Future", "port": 7001, "proto": 2})");
  send_datagram(port_, encode_beacon("Good", 7002, false));
  ASSERT_TRUE(wait_until([&] { return lists(listener, "Good"); }));
  EXPECT_EQ(listener.servers().size(), 1u);
}

TEST_F(DiscoveryTest, HostsHeardMoreThanTenSecondsAgoAreNoLongerListed) {
  std::atomic<long long> offset_ms{0};
  const auto base = std::chrono::steady_clock::now();
  Listener listener(port_, [&] { return base + std::chrono::milliseconds(offset_ms.load()); });
  listener.start();
  send_datagram(port_, encode_beacon("Older", 7000, false));
  ASSERT_TRUE(wait_until([&] { return lists(listener, "Older"); }));
  offset_ms = 1'000;
  send_datagram(port_, encode_beacon("Newer", 7001, false));
  ASSERT_TRUE(wait_until([&] { return lists(listener, "Newer"); }));
  EXPECT_EQ(listener.servers().front().name, "Newer");  // newest first

  offset_ms = 9'900;
  EXPECT_TRUE(lists(listener, "Older"));
  offset_ms = 10'100;
  EXPECT_FALSE(lists(listener, "Older"));
  EXPECT_TRUE(lists(listener, "Newer"));
  offset_ms = 11'100;
  EXPECT_TRUE(listener.servers().empty());
}

TEST_F(DiscoveryTest, TheBroadcastAddressComesFromTheEnvironment) {
  EXPECT_EQ(discovery_broadcast_address(), "127.255.255.255");
  const ScopedEnv unset("LIRRA_DISCOVERY_BROADCAST", std::nullopt);
  EXPECT_EQ(discovery_broadcast_address(), "255.255.255.255");
}

}  // namespace
}  // namespace lirra::lan
