#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lirra {

namespace fs = std::filesystem;

// Whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);
// The same, saying why a read failed: `error` is errc::no_such_file_or_directory for a missing
// file (a write may then start afresh) and another code for a file that is there but unreadable.
std::optional<std::string> read_file(const fs::path& path, std::error_code& error);

// Writes bytes to a temp file in the same folder, flushes it and renames it over `path`, so a
// reader sees either the old or the new content, never half of it; the folder is flushed too, so
// a power cut cannot undo the rename. `mode` sets the permissions
// of the new file (e.g. 0600); nullopt keeps the default. Throws std::system_error on failure;
// the temp file is removed then.
void write_file_atomic(const fs::path& path, std::string_view bytes,
                       std::optional<fs::perms> mode = std::nullopt);

// Flushes a folder's entries (a rename or a new file in it) to the disk. Throws std::system_error.
void sync_folder(const fs::path& dir);

// Same as write_file_atomic but never throws; returns false on failure.
bool try_write_file_atomic(const fs::path& path, std::string_view bytes,
                           std::optional<fs::perms> mode = std::nullopt) noexcept;

// A fresh, unused name in `dir`: prefix + this process's id + "-" + random + suffix. Creates
// nothing. The id lets remove_abandoned_temps tell a killed writer's leftovers from live work.
fs::path unique_temp_name(const fs::path& dir, std::string_view prefix, std::string_view suffix);

// Removes the hidden temp files in `dir` (names from unique_temp_name starting with ".") whose
// process has ended. Never throws.
void remove_abandoned_temps(const fs::path& dir) noexcept;

// Creates a new empty file with a unique name in `dir` (O_EXCL) and returns its path.
fs::path create_unique_file(const fs::path& dir, std::string_view prefix, std::string_view suffix);

// A temp folder that is removed with everything in it when the object dies.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "lirra_");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Removes a file when the object dies (ignores every failure).
class FileRemover {
 public:
  explicit FileRemover(fs::path path) : path_(std::move(path)) {}
  ~FileRemover();
  FileRemover(const FileRemover&) = delete;
  FileRemover& operator=(const FileRemover&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// True when `path` is a regular file (following links); false on any error.
bool is_file(const fs::path& path) noexcept;

// Size of a file, or 0 when it cannot be read.
std::uintmax_t file_size_or_zero(const fs::path& path) noexcept;

}  // namespace lirra
