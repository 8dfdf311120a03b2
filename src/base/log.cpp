#include "base/log.h"

#include <ctime>
#include <fstream>
#include <mutex>

namespace lirra {

std::string local_iso_time() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

void append_log_line(const std::filesystem::path& file, const std::string& component,
                     const std::string& message) noexcept {
  try {
    static std::mutex log_mutex;  // the documented process-wide log lock: whole lines only
    const std::lock_guard lock(log_mutex);
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << local_iso_time() << ' ' << component << ": " << message << '\n';
  } catch (...) {
  }
}

}  // namespace lirra
