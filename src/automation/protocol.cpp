#include "automation/protocol.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/random.h"

namespace lirra::automation {

namespace {

struct OpFields {
  const char* op;
  const char* string_field;  // a required string member, or nullptr
};

// Every op the API runs besides hello and subscribe, with its required string member.
constexpr std::array<OpFields, 16> OPS{{{"speak", "text"},
                                        {"play_sound", "name"},
                                        {"play_media", "name"},
                                        {"skip", nullptr},
                                        {"clear", nullptr},
                                        {"pause", nullptr},
                                        {"resume", nullptr},
                                        {"remove", nullptr},
                                        {"mute", nullptr},
                                        {"unmute", nullptr},
                                        {"queue", nullptr},
                                        {"voices", nullptr},
                                        {"sounds", nullptr},
                                        {"media", nullptr},
                                        {"subscribe", nullptr},
                                        {"hello", nullptr}}};

std::optional<std::string> optional_string_error(const Json& request, const char* key) {
  if (request.contains(key) && !request[key].is_string()) {
    return std::string("'") + key + "' must be a string";
  }
  return std::nullopt;
}

std::optional<std::string> subscribe_error(const Json& request) {
  if (!request.contains("events") || !request["events"].is_array()) {
    return "'events' must be a list of event names";
  }
  for (const Json& name : request["events"]) {
    if (!name.is_string()) return "'events' must be a list of event names";
    if (!known_event(name.get<std::string>())) {
      return "unknown event: " + name.get<std::string>().substr(0, 64);
    }
  }
  return std::nullopt;
}

std::optional<std::string> speak_error(const Json& request) {
  if (auto error = optional_string_error(request, "voice")) return error;
  if (request.contains("priority") && request["priority"] != "next") {
    return "'priority' may only be \"next\"";
  }
  return std::nullopt;
}

Json time_json(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

const std::vector<std::string>& event_names() {
  static const std::vector<std::string> names{"item_queued",  "item_started", "item_finished",
                                              "item_dropped", "stream_event", "muted"};
  return names;
}

bool known_event(std::string_view name) {
  const auto& names = event_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> request_error(const Json& request) {
  if (!request.is_object()) return "a request must be a JSON object";
  if (!request.contains("op") || !request["op"].is_string()) return "'op' is missing";
  const std::string op = request["op"].get<std::string>();
  const auto known =
      std::find_if(OPS.begin(), OPS.end(), [&](const OpFields& f) { return op == f.op; });
  if (known == OPS.end()) return "unknown op: " + op.substr(0, 64);
  if (known->string_field != nullptr) {
    const char* field = known->string_field;
    if (!request.contains(field) || !request[field].is_string()) {
      return std::string("'") + field + "' is missing";
    }
  }
  if (op == "remove" && (!request.contains("item") || !request["item"].is_number_unsigned())) {
    return "'item' must be an item id";
  }
  if (op == "speak") return speak_error(request);
  if (op == "subscribe") return subscribe_error(request);
  return std::nullopt;
}

std::string new_token() {
  return random_base64url(32);
}

Json entry_json(const QueueEntry& entry) {
  Json out = Json::object();
  out["id"] = entry.id;
  out["kind"] = entry.kind == ItemKind::Tts     ? "tts"
                : entry.kind == ItemKind::Sound ? "sound"
                                                : "media";
  out["source"] = source_name(entry.origin.source);
  out["text"] = entry.text;
  if (entry.ev_kind) out["ev_kind"] = *entry.ev_kind;
  if (!entry.origin.viewer_name.empty()) out["viewer"] = entry.origin.viewer_name;
  out["duration"] = entry.duration;
  out["at"] = time_json(entry.at);
  if (entry.end) out["end"] = end_name(*entry.end);
  return out;
}

Json snapshot_json(const QueueSnapshot& snapshot) {
  Json out = Json::object();
  if (snapshot.now) {
    Json now = entry_json(snapshot.now->entry);
    now["started"] = snapshot.now->started;
    now["elapsed"] = snapshot.now->elapsed;
    out["now"] = std::move(now);
  } else {
    out["now"] = nullptr;
  }
  out["pending"] = Json::array();
  for (const QueueEntry& entry : snapshot.pending) out["pending"].push_back(entry_json(entry));
  out["history"] = Json::array();
  for (const QueueEntry& entry : snapshot.history) out["history"].push_back(entry_json(entry));
  out["paused"] = snapshot.paused;
  out["capacity"] = snapshot.capacity;
  return out;
}

}  // namespace lirra::automation

namespace lirra::automation {

bool origin_allowed(const std::optional<std::string>& origin) {
  if (!origin || *origin == "null") return true;
  std::string_view rest = *origin;
  const auto scheme_end = rest.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = rest.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return false;
  rest.remove_prefix(scheme_end + 3);
  std::string_view host = rest;
  if (host.starts_with("[::1]")) {
    host = "[::1]";
    rest.remove_prefix(5);
  } else {
    host = rest.substr(0, rest.find(':'));
    rest.remove_prefix(host.size());
  }
  // After the host only a port may follow.
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() == 1) return false;
    if (!std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
  }
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace lirra::automation
