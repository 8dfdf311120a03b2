#include <gtest/gtest.h>

#include "lan/host_picker.h"

namespace lirra::lan {
namespace {

TEST(HostPickerTest, HostsWithTheSameNameAreToldApartByAddress) {
  const std::vector<ListedHost> hosts = {{"STUDIO", "10.0.0.9", 8765, false, 1},
                                         {"STUDIO", "10.0.0.4", 8765, true, 1},
                                         {"", "10.0.0.5", 8766, false, 1}};
  const auto labelled = label_hosts(hosts);
  ASSERT_EQ(labelled.size(), 3u);
  EXPECT_EQ(labelled[0].first, "STUDIO");
  EXPECT_EQ(labelled[1].first, "STUDIO (10.0.0.4)");
  EXPECT_EQ(labelled[2].first, "10.0.0.5");
  EXPECT_TRUE(labelled[1].second.auth);
}

TEST(HostPickerTest, TwoHostsOnOneMachineAreToldApartByPort) {
  const std::vector<ListedHost> hosts = {{"STUDIO", "10.0.0.4", 8766, false, 1},
                                         {"STUDIO", "10.0.0.4", 8765, true, 1},
                                         {"STUDIO", "10.0.0.9", 8765, false, 1},
                                         // a name made up to look like another host's label
                                         {"STUDIO (10.0.0.9)", "10.0.0.66", 8765, false, 1}};
  std::vector<std::string> labels;
  for (const auto& [label, host] : label_hosts(hosts)) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"STUDIO", "STUDIO (10.0.0.4:8765)",
                                              "STUDIO (10.0.0.9)", "STUDIO (10.0.0.9) #2"}));
}

TEST(HostPickerTest, ChoicesKeepTheCurrentTargetAndTheShownOne) {
  EXPECT_EQ(picker_choices("", {"A", "B"}),
            (std::vector<std::string>{"This PC", "A", "B", "Manual..."}));
  EXPECT_EQ(picker_choices("B", {"A", "B"}),
            (std::vector<std::string>{"This PC", "B", "A", "Manual..."}));
  EXPECT_EQ(keep_choice({"This PC", "A", "Manual..."}, "Gone"),
            (std::vector<std::string>{"This PC", "Gone", "A", "Manual..."}));
  EXPECT_EQ(keep_choice({"This PC", "A", "Manual..."}, "A"),
            (std::vector<std::string>{"This PC", "A", "Manual..."}));
}

TEST(HostPickerTest, ManualEntryReadsHostAndPort) {
  struct Case {
    std::string typed;
    std::string host;
    int port;
  };
  const std::vector<Case> cases = {
      {"192.168.1.20", "192.168.1.20", 8765},
      {" studio : 9000 ", "studio", 9000},
      {"studio:abc", "studio", 8765},
      {"studio:", "studio", 8765},
      {":9000", "", 9000},
      {"   ", "", 8765},
      {"studio:70000", "studio", 8765},
  };
  for (const auto& c : cases) {
    const HostPort parsed = parse_host_port(c.typed);
    EXPECT_EQ(parsed.host, c.host) << c.typed;
    EXPECT_EQ(parsed.port, c.port) << c.typed;
  }
}

}  // namespace
}  // namespace lirra::lan
