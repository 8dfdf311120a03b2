#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/random.h"

namespace lirra {

std::optional<std::string> read_file(const fs::path& path) {
  // A folder opens as a stream whose size reads as the largest offset.
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end > 0) {
    data.resize(static_cast<size_t>(end));
    in.seekg(0);
    in.read(data.data(), end);
    if (!in) return std::nullopt;
  } else {
    // Not seekable (a pipe, /proc): read in chunks.
    in.clear();
    in.seekg(0);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return data;
}

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write " + path.string());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

fs::path unique_temp_name(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  return dir / (std::string(prefix) + random_hex(8) + std::string(suffix));
}

fs::path create_unique_file(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = unique_temp_name(dir, prefix, suffix);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) throw_errno("create " + candidate.string());
  }
  throw std::system_error(EEXIST, std::generic_category(), "no unique name in " + dir.string());
}

void write_file_atomic(const fs::path& path, std::string_view bytes,
                       std::optional<fs::perms> mode) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const fs::path tmp = unique_temp_name(dir, "." + path.filename().string() + ".", ".tmp");
  const mode_t create_mode = mode ? static_cast<mode_t>(*mode) : 0666;
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
  if (fd.get() < 0) throw_errno("create " + tmp.string());
  try {
    if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) throw_errno("chmod");
    write_all(fd.get(), bytes, tmp);
    if (::fsync(fd.get()) != 0) throw_errno("fsync " + tmp.string());
    if (::close(fd.release()) != 0) throw_errno("close " + tmp.string());
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) throw std::system_error(ec, "rename " + tmp.string());
  } catch (...) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
}

bool try_write_file_atomic(const fs::path& path, std::string_view bytes,
                           std::optional<fs::perms> mode) noexcept {
  try {
    write_file_atomic(path, bytes, mode);
    return true;
  } catch (...) {
    return false;
  }
}

TempDir::TempDir(std::string_view prefix) {
  std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw_errno("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

FileRemover::~FileRemover() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove(path_, ignored);
}

bool is_file(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::uintmax_t file_size_or_zero(const fs::path& path) noexcept {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace lirra
