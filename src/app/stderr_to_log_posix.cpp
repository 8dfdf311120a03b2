#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <streambuf>

#include "app/stderr_to_log.h"

namespace lirra::cli {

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
      const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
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
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd >= 0) {
    original_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original_ >= 0 && ::dup2(log_fd, STDERR_FILENO) < 0) {
      ::close(original_);
      original_ = -1;
    }
    ::close(log_fd);
  }
  buffer_ = std::make_unique<Buffer>(original_ >= 0 ? original_ : STDERR_FILENO);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

StderrToLog::~StderrToLog() {
  std::cerr.flush();
  if (original_ < 0) return;
  ::dup2(original_, STDERR_FILENO);
  ::close(original_);
}

}  // namespace lirra::cli
