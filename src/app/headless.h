#pragma once

#include <filesystem>
#include <string>

// Start-up of the desktop program and its two headless modes. Both modes report only through
// their exit code and their files beside the executable; they never open a window.
namespace lirra::app {

enum class Mode { selftest, synthtest, window };

// "--selftest" wins over "--synthtest"; either may stand anywhere among the arguments.
Mode mode_from_args(int argc, char** argv);

// A windowed start may lack standard output and error: attach both missing streams to
// runtime.log in `app_dir` (appended, line-buffered), or to the null device when that cannot be
// opened. Nothing is opened when both streams exist.
void redirect_missing_std_streams(const std::filesystem::path& app_dir);

// Runs the self-test; 0 on success, 1 on failure with the failure written to
// selftest_error.log in `app_dir`.
int run_selftest(const std::filesystem::path& app_dir);

// Synthesizes the fixed line with the default engine into synthtest_out.wav, logging each step
// to synthtest.log in `app_dir`; 0 on success, 1 on failure.
int run_synthtest(const std::filesystem::path& app_dir);

// Writes a failure of the window start to error.log in `app_dir` (overwriting an older one).
void write_error_log(const std::filesystem::path& app_dir, const std::string& trace) noexcept;

}  // namespace lirra::app
