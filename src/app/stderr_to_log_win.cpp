#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <iostream>
#include <streambuf>

#include "app/stderr_to_log.h"

namespace lirra::cli {

namespace {
constexpr int STDERR_FD = 2;
}

// Unbuffered writes to one descriptor.
class StderrToLog::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    std::streamsize done = 0;
    while (done < size) {
      const int n = ::_write(fd_, data + done, static_cast<unsigned>(size - done));
      if (n <= 0) break;
      done += n;
    }
    return done;
  }

 private:
  int fd_;
};

StderrToLog::StderrToLog(const std::filesystem::path& log) {
  std::cerr.flush();
  int log_fd = -1;
  ::_wsopen_s(&log_fd, log.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _SH_DENYNO,
              _S_IREAD | _S_IWRITE);
  if (log_fd >= 0) {
    original_ = ::_dup(STDERR_FD);
    if (original_ >= 0 && ::_dup2(log_fd, STDERR_FD) != 0) {
      ::_close(original_);
      original_ = -1;
    }
    ::_close(log_fd);
  }
  buffer_ = std::make_unique<Buffer>(original_ >= 0 ? original_ : STDERR_FD);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

StderrToLog::~StderrToLog() {
  std::cerr.flush();
  if (original_ < 0) return;
  ::_dup2(original_, STDERR_FD);
  ::_close(original_);
}

}  // namespace lirra::cli
