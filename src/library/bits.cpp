#include "library/bits.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "base/env.h"
#include "base/error.h"
#include "base/file_lock.h"
#include "base/files.h"
#include "base/text.h"
#include "library/manifest.h"
#include "library/tile_image.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/settings.h"

namespace lirra::bits {

namespace {

struct Store {
  long long next_id = 1;
  Json alerts = Json::array();  // objects only
};

// A whole-number id, or nullopt (no id, text, a fraction).
std::optional<long long> id_of(const Json& alert) {
  const auto it = alert.find("id");
  if (it == alert.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 9.0e15) {
      return static_cast<long long>(value);
    }
  }
  return std::nullopt;
}

long long largest_id(const Json& alerts) {
  long long largest = 0;
  for (const Json& alert : alerts) largest = std::max(largest, id_of(alert).value_or(0));
  return largest;
}

Json objects_only(const Json& list) {
  Json alerts = Json::array();
  for (const Json& alert : list) {
    if (alert.is_object()) alerts.push_back(alert);
  }
  return alerts;
}

Store parse_store(const std::optional<Json>& value) {
  Store store;
  if (!value) return store;
  if (value->is_array()) {
    store.alerts = objects_only(*value);
    store.next_id = largest_id(store.alerts) + 1;
  } else if (value->is_object()) {
    const auto alerts = value->find("alerts");
    if (alerts != value->end() && alerts->is_array()) store.alerts = objects_only(*alerts);
    const long long stored = settings::json_to_int(value->value("next_id", Json())).value_or(0);
    store.next_id = std::max(stored, largest_id(store.alerts) + 1);
  }
  return store;
}

Store read_store() {
  return parse_store(read_json_file(store_path()));
}

void write_store(Store& store) {
  store.next_id = std::max(store.next_id, largest_id(store.alerts) + 1);
  Json object = Json::object();
  object["next_id"] = store.next_id;
  object["alerts"] = store.alerts;
  library::save_manifest(store_path(), object);
}

// A tile image as set_image names it: "alert_<id>.png" or ".jpg".
bool is_tile_image(const std::string& name) {
  const std::string ext = library::lower_extension(name);
  return name.rfind("alert_", 0) == 0 && (ext == ".png" || ext == ".jpg");
}

// The image files the alerts name in the images folder.
std::set<std::string> named_images(const Store& store, const fs::path& dir) {
  std::set<std::string> names;
  for (const Json& alert : store.alerts) {
    const auto it = alert.find("image");
    if (it == alert.end() || !it->is_string()) continue;
    const fs::path image = it->get<std::string>();
    if (library::absolute_normal(image.parent_path()) == dir) {
      names.insert(image.filename().string());
    }
  }
  return names;
}

// Read-modify-write holding the store's lock file, so other threads and processes wait; `change`
// says whether the store must be written. Ids are handed out from the stored next_id under the
// lock, so they stay unique across processes. Image files follow the store's commit order.
template <typename Change>
void modify_store(Change&& change) {
  const fs::path path = store_path();
  const FileLock lock(library::lock_path(path));
  const auto stored = library::read_for_change(
      path, [](const Json& value) { return value.is_array() || value.is_object(); });
  Store store = parse_store(stored);
  const library::StoreFiles files{library::absolute_normal(images_dir()), {}, is_tile_image};
  const std::set<std::string> before = named_images(store, files.dir);
  const bool changed = change(store);
  const std::set<std::string> after = changed ? named_images(store, files.dir) : before;
  library::commit_change(files, before, after, stored.has_value(), [&] {
    if (changed) write_store(store);
  });
}

Json* find_alert(Store& store, long long alert_id) {
  for (Json& alert : store.alerts) {
    if (id_of(alert) == alert_id) return &alert;
  }
  return nullptr;
}

std::string text_or_empty(const Json& alert, const char* key) {
  const auto it = alert.find(key);
  return it == alert.end() ? std::string() : settings::json_to_text(*it);
}

std::optional<fs::path> stored_image(const Json& alert) {
  const auto it = alert.find("image");
  if (it == alert.end() || !it->is_string() || it->get<std::string>().empty()) {
    return std::nullopt;
  }
  return fs::path(it->get<std::string>());
}

BitsAlert parse(const Json& alert) {
  BitsAlert out;
  out.id = id_of(alert).value_or(0);
  out.title = text_or_empty(alert, "title");
  out.action = text_or_empty(alert, "action");
  out.bits_cost =
      settings::json_to_int(alert.value("bitsCost", Json())).value_or(DEFAULT_BITS_COST);
  out.enabled = settings::json_to_bool(alert.value("enabled", Json())).value_or(true);
  out.image = stored_image(alert);
  out.image_version = settings::json_to_int(alert.value("imageVersion", Json())).value_or(0);
  return out;
}

void bump_image_version(Json& alert) {
  alert["imageVersion"] =
      settings::json_to_int(alert.value("imageVersion", Json())).value_or(0) + 1;
}

}  // namespace

Json BitsAlert::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["title"] = title;
  out["action"] = action;
  out["bitsCost"] = bits_cost;
  out["enabled"] = enabled;
  if (image) out["image"] = image->string();
  out["imageVersion"] = image_version;
  return out;
}

fs::path store_path() {
  const auto overridden = env_get(config::ENV_BITS_FILE);
  if (overridden && !overridden->empty()) return *overridden;
  return user_data_dir() / "bits_alerts.json";
}

fs::path images_dir() {
  const fs::path store = store_path();
  const fs::path dir =
      (store.has_parent_path() ? store.parent_path() : fs::path(".")) / "bits_images";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

long long next_id() {
  return read_store().next_id;
}

std::vector<BitsAlert> list_alerts() {
  std::vector<BitsAlert> alerts;
  for (const Json& alert : read_store().alerts) alerts.push_back(parse(alert));
  return alerts;
}

std::optional<BitsAlert> get_alert(long long alert_id) {
  Store store = read_store();
  const Json* alert = find_alert(store, alert_id);
  if (!alert) return std::nullopt;
  return parse(*alert);
}

BitsAlert add_alert(const std::string& title, const std::string& action, long long bits_cost,
                    bool enabled) {
  Json entry;
  modify_store([&](Store& store) {
    const long long id = store.next_id;
    const std::string trimmed = trim(title);
    entry = Json::object();
    entry["id"] = id;
    entry["title"] = trimmed.empty() ? "Alert " + std::to_string(id) : trimmed;
    entry["action"] = action;
    entry["bitsCost"] = bits_cost;
    entry["enabled"] = enabled;
    store.alerts.push_back(entry);
    store.next_id = id + 1;
    return true;
  });
  return parse(entry);
}

bool update_alert(long long alert_id, const AlertUpdate& update) {
  bool found = false;
  modify_store([&](Store& store) {
    Json* alert = find_alert(store, alert_id);
    if (!alert) return false;
    found = true;
    if (update.title) {
      const std::string trimmed = trim(*update.title);
      if (!trimmed.empty()) (*alert)["title"] = trimmed;
    }
    if (update.action) (*alert)["action"] = *update.action;
    if (update.bits_cost) (*alert)["bitsCost"] = *update.bits_cost;
    if (update.enabled) (*alert)["enabled"] = *update.enabled;
    return true;
  });
  return found;
}

int remove_alert(long long alert_id) {
  int removed = 0;
  modify_store([&](Store& store) {
    Json kept = Json::array();
    for (Json& alert : store.alerts) {
      if (id_of(alert) != alert_id) {
        kept.push_back(std::move(alert));
        continue;
      }
      ++removed;
    }
    store.alerts = std::move(kept);
    return true;
  });
  return removed;
}

std::string alert_type(const std::string& action) {
  return action.rfind("voice:", 0) == 0 ? "tts" : "sound";
}

Json to_payload(const BitsAlert& alert) {
  Json out = Json::object();
  out["id"] = alert.id;
  out["title"] = alert.title;
  out["alertType"] = alert_type(alert.action);
  out["bitsCost"] = alert.bits_cost;
  out["enabled"] = alert.enabled;
  return out;
}

Json push_payload() {
  Json out = Json::array();
  for (const BitsAlert& alert : list_alerts()) out.push_back(to_payload(alert));
  return out;
}

std::optional<fs::path> set_image(long long alert_id, const fs::path& src_path) {
  if (!get_alert(alert_id)) return std::nullopt;
  library::require_source_file(src_path);
  // The slow decode runs outside the lock, into a hidden name; the image takes its place under
  // the lock, just before the store names it.
  const fs::path dir = images_dir();
  const fs::path staged = tile_image::process(src_path, library::staging_path(dir, ""));
  const FileRemover staged_remover(staged);
  const fs::path path = dir / ("alert_" + std::to_string(alert_id) + staged.extension().string());
  bool attached = false;
  modify_store([&](Store& store) {
    Json* alert = find_alert(store, alert_id);
    if (!alert) return false;  // the alert went away meanwhile
    std::error_code ec;
    fs::rename(staged, path, ec);
    if (ec) throw Error("could not store the image: " + ec.message());
    (*alert)["image"] = path.string();
    bump_image_version(*alert);
    attached = true;
    return true;
  });
  if (!attached) return std::nullopt;
  return path;
}

bool clear_image(long long alert_id) {
  bool cleared = false;
  modify_store([&](Store& store) {
    Json* alert = find_alert(store, alert_id);
    if (!alert || !alert->contains("image")) return false;
    alert->erase("image");
    bump_image_version(*alert);
    cleared = true;
    return true;
  });
  return cleared;
}

std::optional<fs::path> image_path(long long alert_id) {
  const auto alert = get_alert(alert_id);
  if (!alert || !alert->image || !is_file(*alert->image)) return std::nullopt;
  return alert->image;
}

long long image_version(long long alert_id) {
  const auto alert = get_alert(alert_id);
  return alert ? alert->image_version : 0;
}

std::optional<ImageBytes> image_bytes(long long alert_id) {
  const auto path = image_path(alert_id);
  if (!path) return std::nullopt;
  auto bytes = read_file(*path);
  if (!bytes) return std::nullopt;
  const std::string ext = library::lower_extension(*path);
  std::string type = "application/octet-stream";
  if (ext == ".png") type = "image/png";
  if (ext == ".jpg" || ext == ".jpeg") type = "image/jpeg";
  return ImageBytes{std::move(*bytes), type};
}

}  // namespace lirra::bits
