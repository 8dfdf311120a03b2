#include "package_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "updates/install_layout.h"
#include "updates/release_feed.h"
#include "updates/running_copy.h"

namespace lirra::release {

namespace {

// What a run of the program leaves in its folder; never part of a release.
const std::set<std::string> DIAGNOSTIC_FILES = {
    "runtime.log", "selftest_error.log",    "synthtest.log",        "synthtest_out.wav",
    "error.log",   updates::RUNNING_MARKER, updates::RETIRED_MARKER};
constexpr std::size_t MAX_MANIFEST_BYTES = 8u << 20;
constexpr std::size_t BLOCK = 64u << 10;

using ReadArchive = std::unique_ptr<archive, int (*)(archive*)>;
using WriteArchive = std::unique_ptr<archive, int (*)(archive*)>;
using Entry = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

[[noreturn]] void fail(archive* a, const std::string& what) {
  const char* detail = a ? archive_error_string(a) : nullptr;
  throw Error(what + (detail ? std::string(": ") + detail : std::string()));
}

std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// "bin/" (a folder entry) reads as "bin".
std::string entry_name(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// ---- Writing ----

struct SourceFile {
  std::string name;  // relative, with '/'
  fs::path path;
  fs::file_type type;
  fs::path bytes_from{};  // where the packaged bytes come from, when not `path`

  const fs::path& bytes() const { return bytes_from.empty() ? path : bytes_from; }
};

std::vector<SourceFile> collect(const fs::path& app_dir) {
  std::vector<SourceFile> files;
  for (auto it = fs::recursive_directory_iterator(app_dir);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(app_dir);
    const std::string name = rel.generic_string();
    const auto type = it->symlink_status().type();
    if (name == updates::PACKAGE_MANIFEST || is_run_diagnostic(name)) continue;
    if (type != fs::file_type::regular && type != fs::file_type::directory &&
        type != fs::file_type::symlink) {
      throw Error("Cannot package " + name + ": not a file, folder or link.");
    }
    if (type == fs::file_type::symlink &&
        !is_safe_link(name, fs::read_symlink(it->path()).generic_string())) {
      throw Error("Cannot package " + name + ": the link leaves the application folder.");
    }
    files.push_back({name, it->path(), type});
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  return files;
}

void write_data(archive* a, std::string_view bytes) {
  if (archive_write_data(a, bytes.data(), bytes.size()) < 0) fail(a, "Writing the package failed");
}

void write_entry(archive* a, const std::string& name, mode_t type, mode_t perm, std::int64_t size,
                 time_t mtime, const std::string& link = {}) {
  const Entry entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), type);
  archive_entry_set_perm(entry.get(), perm);
  archive_entry_set_size(entry.get(), size);
  archive_entry_set_mtime(entry.get(), mtime, 0);
  if (!link.empty()) archive_entry_set_symlink(entry.get(), link.c_str());
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) fail(a, "Writing the package failed");
}

time_t mtime_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// ---- Reading ----

ReadArchive open_package(const fs::path& package) {
  ReadArchive a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), package.c_str(), BLOCK) != ARCHIVE_OK) {
    fail(a.get(), "Cannot read the package");
  }
  return a;
}

struct ManifestFile {
  std::uint64_t size = 0;
  std::string sha256;
};

struct Manifest {
  PackageInfo info;
  std::map<std::string, ManifestFile> files;
};

Manifest parse_manifest(std::string_view text) {
  const auto doc = parse_json(text);
  if (!doc || !doc->is_object()) throw Error("The package manifest is not JSON.");
  Manifest m;
  m.info.id = doc->value("id", "");
  m.info.version = doc->value("version", "");
  if (m.info.id != updates::PACKAGE_ID || !updates::is_version(m.info.version)) {
    throw Error("The package manifest names no Lirra version.");
  }
  const auto files = doc->find("files");
  if (files == doc->end() || !files->is_array())
    throw Error("The package manifest lists no files.");
  for (const Json& f : *files) {
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("size") ||
        !f["size"].is_number_unsigned() || !f.contains("sha256") || !f["sha256"].is_string()) {
      throw Error("The package manifest has a malformed file record.");
    }
    m.files[f["path"].get<std::string>()] = {f["size"].get<std::uint64_t>(),
                                             f["sha256"].get<std::string>()};
  }
  return m;
}

std::string read_entry_data(archive* a, std::size_t cap) {
  std::string data;
  std::array<char, BLOCK> buf{};
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) fail(a, "Cannot read the package");
    if (n == 0) return data;
    data.append(buf.data(), static_cast<std::size_t>(n));
    if (data.size() > cap) throw Error("The package manifest is too large.");
  }
}

// One pass over every entry: each must be safe, and the set of files must be the manifest's.
Manifest check_entries(const fs::path& package) {
  const ReadArchive a = open_package(package);
  std::optional<Manifest> manifest;
  std::set<std::string> names, files;
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = entry_name(raw ? raw : "");
    if (!is_safe_entry_path(name)) throw Error("The package holds an unsafe path: " + name);
    if (!names.insert(name).second) throw Error("The package holds " + name + " twice.");
    if (archive_entry_hardlink(entry)) throw Error("The package holds a hard link: " + name);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !is_safe_link(name, target)) {
          throw Error("The package holds a link that leaves its folder: " + name);
        }
        break;
      }
      case AE_IFREG:
        if (name == updates::PACKAGE_MANIFEST) {
          manifest = parse_manifest(read_entry_data(a.get(), MAX_MANIFEST_BYTES));
        } else {
          files.insert(name);
        }
        break;
      default:
        throw Error("The package holds something that is not a file, folder or link: " + name);
    }
  }
  if (rc != ARCHIVE_EOF) fail(a.get(), "The package is damaged");
  if (!manifest) throw Error("The package has no manifest.");
  for (const std::string& name : files) {
    if (!manifest->files.contains(name)) throw Error("The manifest does not list " + name + ".");
  }
  for (const auto& [name, _] : manifest->files) {
    if (!files.contains(name)) throw Error("The package is missing " + name + ".");
  }
  return *manifest;
}

}  // namespace

bool is_run_diagnostic(const std::string& name) {
  return DIAGNOSTIC_FILES.contains(name);
}

bool is_safe_entry_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const std::string& part : path_parts(path)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool is_safe_link(std::string_view path, std::string_view target) {
  if (!is_safe_entry_path(path) || target.empty() || target.front() == '/') return false;
  // Depth of the folder that holds the link, below the package folder.
  long depth = static_cast<long>(path_parts(path).size()) - 1;
  for (const std::string& part : path_parts(target)) {
    if (part.empty() || part == ".") continue;
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

void write_package(const fs::path& app_dir, const std::string& version, const fs::path& out,
                   bool fast, const std::map<std::string, fs::path>& replacements) {
  if (!updates::is_version(version)) throw Error("Not a version: " + version);
  if (!is_file(app_dir / updates::APP_PROGRAM)) {
    throw Error(app_dir.string() + " is not an application folder (no " + updates::APP_PROGRAM +
                ").");
  }
  std::vector<SourceFile> sources = collect(app_dir);
  for (SourceFile& f : sources) {
    if (const auto it = replacements.find(f.name); it != replacements.end()) {
      f.bytes_from = it->second;
    }
  }
  Json files = Json::array();
  for (const SourceFile& f : sources) {
    if (f.type != fs::file_type::regular) continue;
    const auto hash = sha256_file_hex(f.bytes());
    if (!hash) throw Error("Cannot read " + f.bytes().string());
    files.push_back(Json{{"path", f.name}, {"size", fs::file_size(f.bytes())}, {"sha256", *hash}});
  }
  const std::string manifest = dump_json(
      Json{{"id", updates::PACKAGE_ID}, {"version", version}, {"files", std::move(files)}});

  fs::create_directories(out.parent_path());
  const FileRemover temp(
      unique_temp_name(out.parent_path(), "." + out.filename().string(), ".part"));
  {
    WriteArchive a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    if (fast) archive_write_set_filter_option(a.get(), "gzip", "compression-level", "1");
    if (archive_write_open_filename(a.get(), temp.path().c_str()) != ARCHIVE_OK) {
      fail(a.get(), "Cannot write " + out.string());
    }
    write_entry(a.get(), updates::PACKAGE_MANIFEST, AE_IFREG, 0644,
                static_cast<std::int64_t>(manifest.size()), mtime_of(app_dir));
    write_data(a.get(), manifest);
    std::vector<char> buf(BLOCK);
    for (const SourceFile& f : sources) {
      const time_t mtime = mtime_of(f.path);
      if (f.type == fs::file_type::directory) {
        write_entry(a.get(), f.name, AE_IFDIR, 0755, 0, mtime);
      } else if (f.type == fs::file_type::symlink) {
        write_entry(a.get(), f.name, AE_IFLNK, 0777, 0, mtime, fs::read_symlink(f.path).string());
      } else {
        const auto perms = fs::status(f.path).permissions();
        const bool exec = (perms & fs::perms::owner_exec) != fs::perms::none;
        write_entry(a.get(), f.name, AE_IFREG, exec ? 0755 : 0644,
                    static_cast<std::int64_t>(fs::file_size(f.bytes())), mtime);
        std::ifstream in(f.bytes(), std::ios::binary);
        while (in) {
          in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
          write_data(a.get(), std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
        }
        if (!in.eof()) throw Error("Cannot read " + f.bytes().string());
      }
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK) fail(a.get(), "Cannot write " + out.string());
  }
  fs::rename(temp.path(), out);
}

PackageInfo check_package(const fs::path& package) {
  return check_entries(package).info;
}

PackageInfo extract_package(const fs::path& package, const fs::path& dest,
                            const std::function<void(std::size_t)>& on_entry) {
  const Manifest manifest = check_entries(package);
  // Never unpack over what is there.
  if (!fs::create_directory(dest)) throw Error(dest.string() + " already exists.");
  const ReadArchive a = open_package(package);
  WriteArchive disk(archive_write_disk_new(), archive_write_free);
  // Entries are checked relative names placed under `dest`, so the path is absolute on purpose;
  // the disk writer still refuses ".." and writing through a link.
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* entry = nullptr;
  std::vector<char> buf(BLOCK);
  std::size_t count = 0;
  int rc;
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    const std::string name = entry_name(archive_entry_pathname(entry));
    // The archive was checked above; a file that changed since then fails here.
    if (!is_safe_entry_path(name)) throw Error("The package changed while it was read.");
    archive_entry_set_pathname(entry, (dest / name).c_str());
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK)
      fail(disk.get(), "Cannot unpack " + name);
    if (archive_entry_filetype(entry) == AE_IFREG) {
      Sha256 hash;
      std::uint64_t size = 0;
      for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
        if (n < 0) fail(a.get(), "Cannot read the package");
        if (n == 0) break;
        const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
        hash.update(piece);
        size += piece.size();
        if (archive_write_data(disk.get(), piece.data(), piece.size()) < 0) {
          fail(disk.get(), "Cannot unpack " + name);
        }
      }
      const auto it = manifest.files.find(name);
      if (it != manifest.files.end() &&
          (it->second.size != size || it->second.sha256 != hash.hex_digest())) {
        throw Error("The package file " + name + " does not match its manifest.");
      }
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK)
      fail(disk.get(), "Cannot unpack " + name);
    if (on_entry) on_entry(++count);
  }
  if (rc != ARCHIVE_EOF) fail(a.get(), "The package is damaged");
  return manifest.info;
}

}  // namespace lirra::release
