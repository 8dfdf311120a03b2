#pragma once

// Hand-made packages, including the unsafe kinds the release tool never writes.

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "updates/install_layout.h"

namespace lirra::testing {

namespace fs = std::filesystem;

struct Item {
  std::string name;
  char type = 'f';  // f file, d folder, l symlink, h hard link, p fifo
  std::string data;
  std::string link;
};

// A manifest for the given files, as the release tool writes it.
inline Item manifest_for(const std::vector<Item>& files, const std::string& version = "0.15.1") {
  Json list = Json::array();
  for (const Item& f : files) {
    if (f.type != 'f') continue;
    list.push_back(Json{{"path", f.name}, {"size", f.data.size()}, {"sha256", sha256_hex(f.data)}});
  }
  return {updates::PACKAGE_MANIFEST, 'f',
          dump_json(Json{{"id", "lirra"}, {"version", version}, {"files", list}}), ""};
}

inline void write_archive(const fs::path& path, const std::vector<Item>& items) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Item& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.name.c_str());
    archive_entry_set_perm(e, 0644);
    switch (item.type) {
      case 'd':
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.link.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.link.c_str());
        break;
      case 'p':
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
    }
    archive_write_header(a, e);
    if (item.type == 'f') archive_write_data(a, item.data.data(), item.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace lirra::testing
