#include "debug_split.h"

#include <array>
#include <chrono>
#include <fstream>

#include "base/error.h"
#include "base/process.h"
#include "package_archive.h"

namespace lirra::release {

namespace {

constexpr auto OBJCOPY_TIMEOUT = std::chrono::minutes(10);

void objcopy(const fs::path& program, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  const ProcessResult result = run_process(spec, OBJCOPY_TIMEOUT);
  if (result.exit_code != 0) {
    throw Error("objcopy " + args.front() +
                " failed: " + (result.start_error.empty() ? result.err : result.start_error));
  }
}

}  // namespace

bool is_elf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 4> magic{};
  in.read(magic.data(), magic.size());
  return in && magic == std::array<char, 4>{'\x7f', 'E', 'L', 'F'};
}

std::map<std::string, fs::path> split_debug_info(const fs::path& app_dir, const fs::path& debug_dir,
                                                 const fs::path& work_dir) {
  const auto tool = find_on_path("objcopy");
  if (!tool) throw Error("objcopy (binutils) is needed to strip the programs of a release.");
  std::map<std::string, fs::path> stripped;
  for (const auto& entry : fs::recursive_directory_iterator(app_dir)) {
    if (entry.is_symlink() || !entry.is_regular_file() || !is_elf(entry.path())) continue;
    const std::string name = entry.path().lexically_relative(app_dir).generic_string();
    if (is_run_diagnostic(name)) continue;
    const fs::path debug = debug_dir / (name + ".debug");
    const fs::path copy = work_dir / name;
    fs::create_directories(debug.parent_path());
    fs::create_directories(copy.parent_path());
    objcopy(*tool, {"--only-keep-debug", entry.path().string(), debug.string()});
    objcopy(*tool, {"--strip-debug", "--add-gnu-debuglink=" + debug.string(), entry.path().string(),
                    copy.string()});
    stripped[name] = copy;
  }
  return stripped;
}

}  // namespace lirra::release
