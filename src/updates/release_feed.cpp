#include "updates/release_feed.h"

#include <algorithm>
#include <cctype>

#include "base/error.h"
#include "base/json.h"

namespace lirra::updates {

namespace {

struct Version {
  std::vector<long long> numbers;
  std::string tag;  // empty for a plain release
};

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  const size_t dash = text.find('-');
  std::string_view numbers = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    v.tag = std::string(text.substr(dash + 1));
    if (v.tag.empty() || !std::all_of(v.tag.begin(), v.tag.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '.' || c == '-';
        })) {
      return std::nullopt;
    }
  }
  for (;;) {
    const size_t dot = numbers.find('.');
    const std::string_view part = numbers.substr(0, dot);
    if (part.empty() || part.size() > 9 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    v.numbers.push_back(std::stoll(std::string(part)));
    if (dot == std::string_view::npos) break;
    numbers.remove_prefix(dot + 1);
  }
  return v;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isdigit(c) || (c >= 'a' && c <= 'f');
         });
}

std::optional<ReleaseAsset> read_asset(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto size = item.find("size");
  if (size == item.end() || !size->is_number_unsigned()) return std::nullopt;
  ReleaseAsset asset;
  asset.size = size->get<std::uint64_t>();
  const auto id = text("id"), version = text("version"), type = text("type"),
             file_name = text("file_name"), sha256 = text("sha256");
  if (!id || !version || !type || !file_name || !sha256) return std::nullopt;
  asset.id = *id;
  asset.version = *version;
  asset.type = *type;
  asset.file_name = *file_name;
  asset.sha256 = *sha256;
  std::transform(asset.sha256.begin(), asset.sha256.end(), asset.sha256.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!is_version(asset.version) || !is_plain_file_name(asset.file_name) ||
      !is_sha256_hex(asset.sha256)) {
    return std::nullopt;
  }
  return asset;
}

}  // namespace

std::string feed_file_name() {
  return std::string("releases.") + CHANNEL + ".json";
}

std::vector<ReleaseAsset> parse_feed(std::string_view text) {
  const auto doc = parse_json(text);
  if (!doc || !doc->is_object()) throw Error("The release feed is not a JSON document.");
  const auto list = doc->find("assets");
  if (list == doc->end() || !list->is_array()) throw Error("The release feed lists no assets.");
  std::vector<ReleaseAsset> assets;
  for (const Json& item : *list) {
    if (auto asset = read_asset(item)) assets.push_back(std::move(*asset));
  }
  return assets;
}

std::string feed_to_json(const std::vector<ReleaseAsset>& assets) {
  Json list = Json::array();
  for (const ReleaseAsset& a : assets) {
    list.push_back(Json{{"id", a.id},
                        {"version", a.version},
                        {"type", a.type},
                        {"file_name", a.file_name},
                        {"sha256", a.sha256},
                        {"size", a.size}});
  }
  return dump_json(Json{{"assets", std::move(list)}});
}

std::optional<ReleaseAsset> newest_full_release(const std::vector<ReleaseAsset>& assets,
                                                const std::string& id, const std::string& current) {
  std::optional<ReleaseAsset> best;
  for (const ReleaseAsset& a : assets) {
    if (a.id != id || a.type != FULL) continue;
    if (compare_versions(a.version, current).value_or(0) <= 0) continue;
    if (!best || compare_versions(a.version, best->version).value_or(0) > 0) best = a;
  }
  return best;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  const size_t n = std::max(va->numbers.size(), vb->numbers.size());
  for (size_t i = 0; i < n; ++i) {
    const long long x = i < va->numbers.size() ? va->numbers[i] : 0;
    const long long y = i < vb->numbers.size() ? vb->numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (va->tag == vb->tag) return 0;
  if (va->tag.empty()) return 1;
  if (vb->tag.empty()) return -1;
  return va->tag < vb->tag ? -1 : 1;
}

bool is_version(std::string_view text) {
  return parse_version(text).has_value();
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  return std::none_of(name.begin(), name.end(), [](unsigned char c) {
    return c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f;
  });
}

std::string full_package_name(const std::string& id, const std::string& version) {
  return id + "-" + version + "-" + CHANNEL + "-full.tar.gz";
}

}  // namespace lirra::updates
