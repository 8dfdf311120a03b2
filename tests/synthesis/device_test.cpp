#include "synthesis/device.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "test_env.h"

namespace lirra {
namespace {

using testing::ScopedEnv;
using testing::write_script;

DeviceInfo probe(bool cuda, bool mps, bool conclusive = true) {
  DeviceInfo info;
  info.cuda = cuda;
  info.mps = mps;
  info.probe_conclusive = conclusive;
  if (cuda) info.cuda_name = "RTX";
  return info;
}

struct DeviceCase {
  const char* what;
  std::optional<std::string> saved;
  DeviceInfo info;
  std::string loads;
  std::optional<std::string> stores;
};

TEST(DeviceChoice, SavedGpuIsNeverDowngradedAndOnlyAProbedGpuIsStored) {
  const std::optional<std::string> none;
  const DeviceCase cases[] = {
      {"saved cuda, conclusive probe finds nothing", "cuda", probe(false, false), "cuda", none},
      {"saved cuda, inconclusive probe", "cuda", probe(false, false, false), "cuda", none},
      {"saved cuda on an Apple GPU", "cuda", probe(false, true), "mps", none},
      {"saved mps, CUDA found", "mps", probe(true, false), "cuda", none},
      {"saved mps, nothing found", "mps", probe(false, false), "mps", none},
      {"nothing saved, GPU found", none, probe(true, false), "cuda", "cuda"},
      {"nothing saved, Apple GPU", none, probe(false, true), "mps", "mps"},
      {"nothing saved, none found", none, probe(false, false), "cpu", none},
      {"saved cpu with a GPU", "cpu", probe(true, false), "cpu", none},
      {"unknown saved value, GPU found", "vulkan", probe(true, false), "cuda", "cuda"},
      {"unknown saved value, none found", "", probe(false, false), "cpu", none},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string device = resolve_device(c.saved, c.info);
    EXPECT_EQ(device, c.loads);
    EXPECT_EQ(persist_device_choice(c.saved, device), c.stores);
  }
}

TEST(DeviceChoice, LogLineNamesSavedChoiceProbeAndResult) {
  DeviceInfo info = probe(true, false);
  info.cuda_name = "RTX \"4090\"";
  EXPECT_EQ(device_log_message(std::nullopt, info, "cuda"),
            "saved=none probe={\"cuda\":true,\"cuda_name\":\"RTX \\\"4090\\\"\",\"mps\":false,"
            "\"probe_conclusive\":true} -> cuda");
  EXPECT_EQ(device_log_message("cpu", DeviceInfo{}, "cpu"),
            "saved=cpu probe={\"cuda\":false,\"cuda_name\":null,\"mps\":false,"
            "\"probe_conclusive\":false} -> cpu");
}

// A stand-in nvidia-smi on a PATH that holds nothing else of the kind.
class NvidiaSmiProbe : public ::testing::Test {
 protected:
  void install(const std::string& body) {
    write_script(bin_.path() / "nvidia-smi", "#!/bin/sh\n" + body + "\n");
  }
  TempDir bin_;
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
};

TEST_F(NvidiaSmiProbe, ExitZeroWithANameFindsTheGpu) {
  install("printf '\\n  NVIDIA GeForce RTX 4090  \\nNVIDIA T4\\n'; exit 0");
  const DeviceInfo info = detect_devices();
  EXPECT_TRUE(info.cuda);
  EXPECT_EQ(info.cuda_name, "NVIDIA GeForce RTX 4090");
  EXPECT_TRUE(info.probe_conclusive);
  EXPECT_FALSE(info.mps);
}

TEST_F(NvidiaSmiProbe, ExitZeroWithoutLinesIsConclusiveButFindsNoGpu) {
  install("echo '   '; exit 0");
  const DeviceInfo info = detect_devices();
  EXPECT_FALSE(info.cuda);
  EXPECT_TRUE(info.probe_conclusive);
}

TEST_F(NvidiaSmiProbe, NonZeroExitIsInconclusive) {
  install("echo 'NVIDIA-SMI has failed because it could not communicate with the driver.'; exit 9");
  const DeviceInfo info = detect_devices();
  EXPECT_FALSE(info.cuda);
  EXPECT_FALSE(info.cuda_name.has_value());
  EXPECT_FALSE(info.probe_conclusive);
}

TEST_F(NvidiaSmiProbe, ArgumentsAskForNamesOnly) {
  const auto args = bin_.path() / "args.txt";
  install("echo \"$@\" > '" + args.string() + "'; echo GPU0");
  detect_devices();
  EXPECT_EQ(read_file(args).value_or(""), "--query-gpu=name --format=csv,noheader\n");
}

TEST(DeviceProbe, WithoutNvidiaSmiNothingIsFound) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  const DeviceInfo info = detect_devices();
  EXPECT_FALSE(info.cuda);
  EXPECT_FALSE(info.probe_conclusive);
}

}  // namespace
}  // namespace lirra
