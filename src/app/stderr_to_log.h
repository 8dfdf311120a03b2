#pragma once

#include <filesystem>
#include <memory>
#include <ostream>

namespace lirra::cli {

// Libraries write their warnings straight to standard error (libpng through Qt, mpg123 through
// libsndfile). While this object lives, everything written to standard error goes to `log`
// instead, and stream() writes to the real standard error: scripts see only our own messages.
// When the log cannot be opened, standard error stays as it is.
class StderrToLog {
 public:
  explicit StderrToLog(const std::filesystem::path& log);
  ~StderrToLog();
  StderrToLog(const StderrToLog&) = delete;
  StderrToLog& operator=(const StderrToLog&) = delete;

  std::ostream& stream() { return *stream_; }

 private:
  class Buffer;
  // The platform's part. divert points standard error at `log` and returns a duplicate of the
  // real one (-1 when the log cannot be opened: nothing changes); restore undoes it.
  static int divert(const std::filesystem::path& log);
  static void restore(int original);
  static int stderr_fd();
  // Writes to a descriptor once; the number written, or <= 0 on failure.
  static long write_some(int fd, const char* data, unsigned long size);

  int original_ = -1;  // the real standard error, while diverted
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace lirra::cli
