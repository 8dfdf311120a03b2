// No voxcpm-server outlives the application that started it: a host program that loads the
// engine is killed outright, and its server must go with it, also when the server it runs was
// started by a background restart.

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "server_engine_support.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ServerHygiene, KillingTheApplicationTakesItsServerWithIt) {
  struct Case {
    const char* mode;
    const char* state;  // the report line that names the server to watch
  };
  for (const Case& c : {Case{"", "ready"}, Case{"restart", "recovered"}}) {
    SCOPED_TRACE(c.state);
    testing::ServerEngineEnv env;
    const fs::path report = env.temp_dir() / "report";
    ProcessSpec spec;
    spec.program = fs::path(LIRRA_TEST_BIN_DIR) / "vox_server_host";
    spec.args = {report.string(), c.mode};
    auto host = ChildProcess::start(spec);

    int server = 0;
    ASSERT_TRUE(testing::wait_until([&] {
      const std::string line = trim(read_file(report).value_or(""));
      const std::string prefix = std::string(c.state) + " ";
      if (!line.starts_with(prefix)) return false;
      server = static_cast<int>(parse_int(line.substr(prefix.size())).value_or(0));
      return true;
    })) << "the host never got its server running";
    ASSERT_GT(server, 0);
    ASSERT_FALSE(testing::process_gone(server));

    host->kill();  // SIGKILL: no exit hook, no destructor runs
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(server); }, 5s))
        << "voxcpm-server " << server << " outlived the application";
  }
}

}  // namespace
}  // namespace lirra
