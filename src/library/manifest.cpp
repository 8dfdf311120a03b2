#include "library/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "store/paths.h"

namespace lirra::library {

namespace {

bool is_stem_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

Json read_array(const fs::path& path) {
  auto value = read_json_file(path);
  if (!value || !value->is_array()) return Json::array();
  return std::move(*value);
}

bool write_manifest(const fs::path& path, const Json& value) noexcept {
  try {
    return try_write_file_atomic(path, dump_json(value));
  } catch (...) {
    return false;  // the value could not be dumped
  }
}

std::string safe_stem(std::string_view name, std::string_view fallback) {
  std::string stem;
  bool in_run = false;
  for (const char ch : name) {
    if (is_stem_char(static_cast<unsigned char>(ch))) {
      stem.push_back(ch);
      in_run = false;
    } else if (!in_run) {
      stem.push_back('_');
      in_run = true;
    }
  }
  const size_t first = stem.find_first_not_of('_');
  if (first == std::string::npos) return std::string(fallback);
  const size_t last = stem.find_last_not_of('_');
  return stem.substr(first, last - first + 1);
}

std::string reserve_unique_stem(const fs::path& dir, const std::string& stem,
                                const std::string& suffix) {
  for (long long n = 0;; ++n) {
    const std::string candidate = n == 0 ? stem : stem + "_" + std::to_string(n);
    const fs::path file = dir / (candidate + suffix);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "create " + file.string());
    }
  }
}

fs::path staging_path(const fs::path& dir, const std::string& suffix) {
  return unique_temp_name(dir, ".new-", suffix);
}

std::string place_file(const fs::path& staged, const fs::path& dir, const std::string& stem,
                       const std::string& suffix) {
  const std::string chosen = reserve_unique_stem(dir, stem, suffix);
  const fs::path target = dir / (chosen + suffix);
  std::error_code ec;
  fs::rename(staged, target, ec);
  if (ec) {
    remove_quietly(target);
    throw std::system_error(ec, "rename " + staged.string());
  }
  return chosen;
}

int drop_named(Json& list, const std::string& name, const fs::path& dir,
               std::initializer_list<const char*> keys) {
  int removed = 0;
  Json kept = Json::array();
  for (Json& entry : list) {
    if (!has_name(entry, name)) {
      kept.push_back(std::move(entry));
      continue;
    }
    for (const char* key : keys) {
      const std::string file = text_member(entry, key);
      if (!file.empty()) remove_quietly(dir / file);
    }
    ++removed;
  }
  list = std::move(kept);
  return removed;
}

double clamp_gain(double value) {
  if (std::isnan(value)) return 1.0;
  return std::clamp(value, 0.0, 2.0);
}

double clamp_gain(const Json& value) {
  if (!value.is_number()) return 1.0;
  return clamp_gain(value.get<double>());
}

std::string lower_extension(const fs::path& path) {
  return to_lower(path.filename().extension().string());
}

fs::path data_subdir(const std::string& name) {
  const fs::path dir = user_data_dir() / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return (ec ? path : abs).lexically_normal();
}

void remove_quietly(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove(path, ec);
}

bool has_name(const Json& entry, const std::string& name) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("name");
  return it != entry.end() && it->is_string() && it->get<std::string>() == name;
}

std::string text_member(const Json& entry, const char* key) {
  if (!entry.is_object()) return {};
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string name_or(const Json& entry, const std::string& fallback) {
  if (!entry.is_object()) return fallback;
  const auto it = entry.find("name");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

double stored_volume(const fs::path& manifest, const std::string& name) {
  return stored_volume(read_array(manifest), name);
}

double stored_volume(const Json& list, const std::string& name) {
  for (const Json& entry : list) {
    if (has_name(entry, name)) return clamp_gain(entry.value("volume", Json()));
  }
  return 1.0;
}

}  // namespace lirra::library
