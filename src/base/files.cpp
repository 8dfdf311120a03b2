#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/process_ids.h"
#include "base/random.h"

namespace lirra {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  std::error_code ignored;
  return read_file(path, ignored);
}

std::optional<std::string> read_file(const fs::path& path, std::error_code& error) {
  error.clear();
  const auto fail = [&](int code) -> std::optional<std::string> {
    error = std::error_code(code, std::generic_category());
    return std::nullopt;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  const FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  // A folder opens, but reads as no file instead of as a huge one.
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  std::string data;
  if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  // Read to the end rather than to the stated size: pipes and /proc files state none.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    data.append(buffer, static_cast<size_t>(n));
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
  return dir / (std::string(prefix) + std::to_string(current_process_id()) + "-" + random_hex(8) +
                std::string(suffix));
}

namespace {

// The process id a hidden temp name carries: the digits before the first "-" that is followed by
// 16 hex digits (the random part of unique_temp_name); nullopt when there is none.
std::optional<long> temp_owner(const std::string& name) {
  if (name.empty() || name.front() != '.') return std::nullopt;
  constexpr size_t RANDOM_DIGITS = 16;
  for (size_t dash = name.find('-'); dash != std::string::npos; dash = name.find('-', dash + 1)) {
    size_t start = dash;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
    if (start == dash || dash + RANDOM_DIGITS >= name.size()) continue;
    const bool hex =
        std::all_of(name.begin() + static_cast<long>(dash) + 1,
                    name.begin() + static_cast<long>(dash + 1 + RANDOM_DIGITS),
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!hex || dash - start > 9) continue;
    return std::stol(name.substr(start, dash - start));
  }
  return std::nullopt;
}

}  // namespace

void remove_abandoned_temps(const fs::path& dir) noexcept {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temp_owner(it->path().filename().string());
    if (!owner || process_alive(*owner)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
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
  sync_folder(dir);
}

void sync_folder(const fs::path& dir) {
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) throw_errno("open " + dir.string());
  if (::fsync(folder.get()) != 0) throw_errno("fsync " + dir.string());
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
