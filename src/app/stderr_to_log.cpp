#include <iostream>
#include <ostream>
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
      const long n = write_some(fd_, data + done, static_cast<unsigned long>(size - done));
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
  original_ = divert(log);
  buffer_ = std::make_unique<Buffer>(original_ >= 0 ? original_ : stderr_fd());
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

StderrToLog::~StderrToLog() {
  std::cerr.flush();
  if (original_ >= 0) restore(original_);
}

}  // namespace lirra::cli
