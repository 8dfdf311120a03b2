// Full packages: what the release tool packs comes back byte for byte, and every unsafe or
// inconsistent archive is refused before anything lands outside its folder.

#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "base/error.h"
#include "base/files.h"
#include "package_archive.h"
#include "test_env.h"
#include "updates/install_layout.h"

namespace lirra::release {
namespace {

namespace fs = std::filesystem;
using testing::Item;
using testing::manifest_for;
using testing::write_archive;

TEST(PackageArchive, APackedFolderUnpacksAsItWasWithoutTheRunsDiagnostics) {
  TempDir src, out;
  const fs::path app = src.path() / "app";
  fs::create_directories(app / "bin");
  testing::write_script(app / "lirra", "#!/bin/sh\nexit 0\n");
  write_file_atomic(app / "bin" / "data.bin", std::string("\0\1\2binary", 9));
  write_file_atomic(app / "empty", "");
  fs::create_symlink("bin/data.bin", app / "data-link");
  write_file_atomic(app / "runtime.log", "from a run");
  write_file_atomic(app / "synthtest_out.wav", "from a run");

  const fs::path package = out.path() / "p.tar.gz";
  write_package(app, "0.15.1", package);
  const fs::path dest = out.path() / "unpacked";
  const PackageInfo info = extract_package(package, dest);
  EXPECT_EQ(info.version, "0.15.1");
  EXPECT_EQ(read_file(dest / "bin" / "data.bin"), std::string("\0\1\2binary", 9));
  EXPECT_EQ(read_file(dest / "empty"), "");
  EXPECT_EQ(fs::read_symlink(dest / "data-link"), "bin/data.bin");
  EXPECT_NE(fs::status(dest / "lirra").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(dest / "runtime.log"));
  EXPECT_FALSE(fs::exists(dest / "synthtest_out.wav"));
  EXPECT_EQ(updates::app_folder_version(dest), "0.15.1");
  // Unpacking never goes over an existing folder.
  EXPECT_THROW(extract_package(package, dest), Error);
  // Not an application folder, or not a version: nothing is written.
  EXPECT_THROW(write_package(app / "bin", "0.15.1", out.path() / "q.tar.gz"), Error);
  EXPECT_THROW(write_package(app, "latest", out.path() / "q.tar.gz"), Error);
  EXPECT_FALSE(fs::exists(out.path() / "q.tar.gz"));
}

TEST(PackageArchive, UnsafeOrInconsistentArchivesAreRefusedAndNothingLandsOutside) {
  const Item good{"lirra", 'f', "#!/bin/sh\n", ""};
  struct Case {
    const char* what;
    std::vector<Item> items;
  };
  const std::vector<Item> escaping_file = {good, {"../evil", 'f', "x", ""}};
  const std::vector<Item> absolute_file = {good, {"/tmp/lirra-evil", 'f', "x", ""}};
  const std::vector<Item> inner_dots = {good, {"bin/../../evil", 'f', "x", ""}};
  const std::vector<Item> extra = {good, {"unlisted", 'f', "x", ""}};
  const Case cases[] = {
      {"an entry with ..", {manifest_for(escaping_file), good, {"../evil", 'f', "x", ""}}},
      {"an absolute entry", {manifest_for(absolute_file), good, {"/tmp/lirra-evil", 'f', "x", ""}}},
      {"a .. inside a path", {manifest_for(inner_dots), good, {"bin/../../evil", 'f', "x", ""}}},
      {"a link that climbs out", {manifest_for({good}), good, {"up", 'l', "", "../../outside"}}},
      {"a link to an absolute path", {manifest_for({good}), good, {"etc", 'l', "", "/etc"}}},
      {"a link out of a subfolder",
       {manifest_for({good}), good, {"bin", 'd', "", ""}, {"bin/up", 'l', "", "../.."}}},
      {"a hard link", {manifest_for({good}), good, {"copy", 'h', "", "lirra"}}},
      {"a fifo", {manifest_for({good}), good, {"pipe", 'p', "", ""}}},
      {"a file the manifest does not list",
       {manifest_for({good}), good, {"unlisted", 'f', "x", ""}}},
      {"a listed file that is missing", {manifest_for(extra), good}},
      {"no manifest", {good}},
      {"a manifest that is not JSON", {{updates::PACKAGE_MANIFEST, 'f', "{oops", ""}, good}},
      {"a manifest of another product",
       {{updates::PACKAGE_MANIFEST, 'f', R"({"id": "other", "version": "1.0", "files": []})", ""}}},
      {"the same entry twice", {manifest_for({good}), good, good}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path package = dir.path() / "bad.tar.gz";
    write_archive(package, c.items);
    EXPECT_THROW(check_package(package), Error);
    const fs::path dest = dir.path() / "sub" / "dest";
    fs::create_directories(dest.parent_path());
    EXPECT_THROW(extract_package(package, dest), Error);
    EXPECT_FALSE(fs::exists(dest)) << "refused before unpacking";
    EXPECT_FALSE(fs::exists(dir.path() / "evil"));
    EXPECT_FALSE(fs::exists(dir.path() / "sub" / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/lirra-evil"));
    fs::remove_all(dir.path() / "sub");
  }
}

TEST(PackageArchive, AFileThatDiffersFromItsManifestFailsTheUnpack) {
  TempDir dir;
  const Item file{"lirra", 'f', "#!/bin/sh\n", ""};
  Item tampered = file;
  tampered.data = "#!/bin/sh\nrm -rf ~\n";
  const fs::path package = dir.path() / "p.tar.gz";
  write_archive(package, {manifest_for({file}), tampered});
  try {
    extract_package(package, dir.path() / "dest");
    ADD_FAILURE() << "a tampered file was unpacked";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("does not match its manifest"), std::string::npos)
        << e.what();
  }
  // Damaged bytes are no package at all.
  write_file_atomic(package, "\x1f\x8b not really gzip");
  EXPECT_THROW(check_package(package), Error);
  EXPECT_THROW(check_package(dir.path() / "missing.tar.gz"), Error);
}

TEST(PackageArchive, EntryAndLinkRules) {
  struct Case {
    const char* path;
    const char* target;  // nullptr: the path rule alone
    bool safe;
  };
  const Case cases[] = {{"lirra", nullptr, true},       {"bin/voxcpm_tts", nullptr, true},
                        {"", nullptr, false},           {"/abs", nullptr, false},
                        {"a/../b", nullptr, false},     {"a//b", nullptr, false},
                        {"./a", nullptr, false},        {"a", "b", true},
                        {"bin/a", "../lirra", true},    {"bin/a", "../../x", false},
                        {"a", "./b/../c", true},        {"a", "..", false},
                        {"a", "/usr/bin/env", false},   {"x/y/z", "../../w", true},
                        {"x/y/z", "../../../w", false}, {"a", "", false}};
  for (const Case& c : cases) {
    if (c.target) {
      EXPECT_EQ(is_safe_link(c.path, c.target), c.safe) << c.path << " -> " << c.target;
    } else {
      EXPECT_EQ(is_safe_entry_path(c.path), c.safe) << c.path;
    }
  }
}

}  // namespace
}  // namespace lirra::release
