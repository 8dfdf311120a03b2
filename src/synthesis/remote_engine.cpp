#include "synthesis/remote_engine.h"

#include <algorithm>
#include <cmath>

#include "base/env.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/multipart.h"
#include "store/config.h"
#include "synthesis/engine_wav.h"

namespace lirra {

namespace {

constexpr auto HEALTH_TIMEOUT = std::chrono::milliseconds(8'000);
constexpr size_t DETAIL_CHARS = 500;
constexpr double MAX_SECONDS_PER_CHAR = 0.5;
constexpr double MIN_REPLY_SECONDS = 60.0;
constexpr std::uint64_t REPLY_HEADER_ALLOWANCE = 64u << 10;

bool contains_any(const std::string& lowered, std::initializer_list<const char*> needles) {
  for (const char* needle : needles) {
    if (lowered.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string proto_text(const Json& proto) {
  if (proto.is_number_integer()) return std::to_string(proto.get<long long>());
  return proto.dump();
}

std::chrono::milliseconds seconds(double s) {
  return std::chrono::milliseconds(static_cast<long long>(std::llround(s * 1000.0)));
}

}  // namespace

std::uint64_t max_remote_reply_bytes(size_t chars, int sample_rate) {
  const double seconds =
      std::max(MIN_REPLY_SECONDS, static_cast<double>(chars) * MAX_SECONDS_PER_CHAR);
  const int rate = std::clamp(sample_rate, 48'000, 96'000);
  return REPLY_HEADER_ALLOWANCE + static_cast<std::uint64_t>(std::ceil(seconds * rate)) * 2;
}

std::string friendly_remote_error(const std::string& where, const std::exception& error) {
  const auto* http = dynamic_cast<const net::HttpError*>(&error);
  const std::string text = to_lower_ascii(error.what());
  const std::string quoted = "\u201c" + where + "\u201d";
  if ((http && http->kind() == net::HttpErrorKind::Resolve) ||
      contains_any(text, {"getaddrinfo", "name or service", "no such host"})) {
    return "couldn't find " + quoted +
           " on your network \u2014 double-check the address (it should be the other PC's IP, "
           "like 192.168.x.x)";
  }
  if ((http && http->kind() == net::HttpErrorKind::Timeout) ||
      contains_any(text, {"timed out", "timeout"})) {
    return quoted +
           " didn't respond in time \u2014 make sure that PC is on, awake, and on the same network";
  }
  return "couldn't connect to " + quoted +
         " \u2014 on that PC, open Lirra and turn on \u201cLet other PCs synthesize here\u201d "
         "(and allow it through the firewall)";
}

RemoteEngine::RemoteEngine(EngineTimeouts timeouts) : timeouts_(timeouts) {
  host_ = trim(env_get_or(config::ENV_REMOTE_HOST, ""));
  const auto port = parse_int(env_get_or(config::ENV_REMOTE_PORT, ""));
  port_ = port && *port > 0 && *port <= 65535 ? static_cast<int>(*port) : 0;
  key_ = trim(env_get_or(config::ENV_REMOTE_KEY, ""));
  name_ = host_;
}

std::string RemoteEngine::base_url() const {
  return "http://" + host_ + ":" + std::to_string(port_);
}

std::string RemoteEngine::where() const {
  return host_ + ":" + std::to_string(port_);
}

void RemoteEngine::load(const StatusFn& status, const FractionFn& /*fraction*/,
                        const std::string& /*device*/) {
  if (host_.empty() || port_ == 0) throw Error("No remote synthesis machine is set.");
  if (status) status("Connecting to " + (name_.empty() ? host_ : name_) + "...");

  net::HttpRequest request;
  request.url = base_url() + "/healthz";
  if (!key_.empty()) request.headers.set("Authorization", "Bearer " + key_);
  request.follow_redirects = false;
  request.connect_timeout = HEALTH_TIMEOUT;
  request.read_timeout = HEALTH_TIMEOUT;
  request.total_timeout = HEALTH_TIMEOUT;
  request.max_body_bytes = 1u << 20;

  const std::string shown = name_.empty() ? where() : name_;
  net::HttpResponse reply;
  try {
    reply = net::http_send(request);
  } catch (const net::HttpError& e) {
    throw Error(friendly_remote_error(shown, e));
  }
  if (reply.status == 401) throw Error("remote rejected the pairing code");
  if (!reply.ok()) {
    throw Error("remote synthesis error (HTTP " + std::to_string(reply.status) + ")");
  }
  const auto parsed = parse_json(reply.body);
  if (!parsed || !parsed->is_object()) {
    throw Error(friendly_remote_error(shown, Error("the health reply is not JSON")));
  }
  const Json& health = *parsed;

  if (health.value("app", Json()) != "lirra") {
    throw Error(where() + " isn't a Lirra synthesis server");
  }
  const Json proto = health.value("proto", Json(-1));
  if (!(proto.is_number_integer() && proto.get<long long>() == REMOTE_PROTO)) {
    throw Error("remote Lirra is an incompatible version (server proto " + proto_text(proto) +
                ", this app " + std::to_string(REMOTE_PROTO) + ") -- update both machines");
  }
  // Whatever answers may name itself anything: the name is shown in the status line.
  const Json name = health.value("name", Json());
  name_ = name.is_string() ? display_text(name.get<std::string>(), HOST_NAME_MAX_CHARS) : "";
  if (name_.empty()) name_ = host_;
  const Json device = health.value("device", Json());
  device_ = device.is_string() ? device.get<std::string>() : "remote";
  const Json rate = health.value("sample_rate", Json());
  sample_rate_ =
      rate.is_number_integer() && rate.get<long long>() > 0 && rate.get<long long>() <= 1'000'000
          ? static_cast<int>(rate.get<long long>())
          : DEFAULT_SAMPLE_RATE;
  loaded_ = true;
  if (status) status("Ready (remote synthesis on " + name_ + ").");
}

const std::string& RemoteEngine::reference_bytes(const std::filesystem::path& path) {
  std::error_code size_error, time_error;
  const auto size = std::filesystem::file_size(path, size_error);
  const auto modified = std::filesystem::last_write_time(path, time_error);
  const bool knowable = !size_error && !time_error;
  if (knowable && reference_ && reference_->path == path && reference_->size == size &&
      reference_->modified == modified) {
    return reference_->bytes;
  }
  reference_.reset();
  auto bytes = read_file(path);
  if (!bytes) throw Error("voice reference could not be read: " + path.string());
  // A clip whose change cannot be told is kept under no path: it is read again next time.
  reference_ =
      CachedReference{knowable ? path : std::filesystem::path(), size, modified, std::move(*bytes)};
  return reference_->bytes;
}

AudioClip RemoteEngine::synthesize(const std::string& text,
                                   const std::optional<std::filesystem::path>& ref_wav_path,
                                   double cfg_value, int timesteps) {
  const std::string line = trim(text);
  if (line.empty()) throw Error("nothing to speak: text is empty");
  const size_t chars = char_count(line);
  if (chars > MAX_REMOTE_TEXT_CHARS) {
    throw Error("this line is too long for remote synthesis (" + std::to_string(chars) +
                " characters; at most " + std::to_string(MAX_REMOTE_TEXT_CHARS) +
                ") -- split it into shorter lines");
  }

  const std::string cfg = format_float(cfg_value);
  const std::string steps = std::to_string(timesteps);
  std::vector<net::FormPartView> parts{
      {.name = "text", .data = line},
      {.name = "cfg", .data = cfg},
      {.name = "timesteps", .data = steps},
  };
  if (ref_wav_path) {
    parts.push_back({.name = "reference",
                     .filename = "ref.wav",
                     .content_type = "audio/wav",
                     .data = reference_bytes(*ref_wav_path)});
  }
  const std::string boundary = "----lirra" + random_hex(16);
  net::HttpRequest request;
  request.method = "POST";
  request.url = base_url() + "/v1/synthesize";
  request.body = net::build_multipart(boundary, parts);
  request.headers.set("Content-Type", net::multipart_content_type(boundary));
  if (!key_.empty()) request.headers.set("Authorization", "Bearer " + key_);
  request.follow_redirects = false;
  request.read_timeout = seconds(timeouts_.synth_s);
  request.total_timeout = seconds(timeouts_.synth_s);
  // A host (or something posing as one) that sends more than any clip of this line could be
  // is cut off instead of filling this machine's memory.
  request.max_body_bytes = max_remote_reply_bytes(chars, sample_rate_);

  net::HttpResponse reply;
  try {
    reply = net::http_send(request);
  } catch (const std::exception& e) {
    if (const auto* http = dynamic_cast<const net::HttpError*>(&e);
        http && http->kind() == net::HttpErrorKind::TooLarge) {
      throw Error("remote synthesis failed: the host sent more than " +
                  std::to_string(request.max_body_bytes >> 20) +
                  " MiB, more than any clip of this line can be");
    }
    throw Error(std::string("remote synthesis unreachable: ") + e.what());
  }
  if (!reply.ok()) {
    throw Error("remote synthesis failed (HTTP " + std::to_string(reply.status) +
                "): " + first_chars(sanitize_utf8(reply.body), DETAIL_CHARS));
  }
  AudioClip clip = _pcm_from_wav_bytes(reply.body);
  sample_rate_ = clip.sample_rate;
  return clip;
}

}  // namespace lirra
