#include "lan/synth_server.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/threads.h"
#include "net/lan_form.h"
#include "store/paths.h"
#include "synthesis/engine_factory.h"
#include "synthesis/engine_wav.h"
#include "synthesis/remote_engine.h"
#include "synthesis/vox_cpp_engine.h"

namespace lirra::lan {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr const char* LOG_COMPONENT = "synth-server";
constexpr size_t ERROR_TAIL_CHARS = 500;
// Steps above this are no request of our client; they get the device's default instead.
constexpr long long MAX_STEPS = 1000;
// How long a stopped host lets requests in progress finish before it closes them.
constexpr auto DRAIN_LIMIT = std::chrono::minutes(10);

double seconds_since(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double>(end - start).count();
}

net::ServerResponse json_reply(int status, const Json& body) {
  return net::ServerResponse::json(status,
                                   body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

net::ServerResponse error_reply(int status, const std::string& error) {
  return json_reply(status, Json{{"error", error}});
}

net::ServerResponse busy_reply() {
  net::ServerResponse busy = error_reply(503, "busy: too many lines are waiting on this host");
  busy.headers.set("Retry-After", "5");
  return busy;
}

// Counts one request among the renders running or waiting, for as long as it lives.
class RenderSlot {
 public:
  explicit RenderSlot(std::atomic<std::size_t>& count)
      : count_(count), place_(count.fetch_add(1) + 1) {}
  ~RenderSlot() { --count_; }
  RenderSlot(const RenderSlot&) = delete;
  RenderSlot& operator=(const RenderSlot&) = delete;
  // 1 for the only one, 2 for the first behind it, ...
  std::size_t place() const { return place_; }

 private:
  std::atomic<std::size_t>& count_;
  const std::size_t place_;
};

// The reference clip on disk for the length of one render, removed whatever happens.
class TempReference {
 public:
  explicit TempReference(const std::optional<std::string_view>& bytes) {
    if (!bytes || bytes->empty()) return;
    path_ = create_unique_file(std::filesystem::temp_directory_path(), "lirra_remote_ref_", ".wav");
    // A scratch file that lives for one render: no rename or flush to disk, which would cost
    // more than the whole transfer.
    std::ofstream out(*path_, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    if (!out) {
      remove();
      throw Error("could not write the reference clip to " + path_->string());
    }
  }
  ~TempReference() { remove(); }
  TempReference(const TempReference&) = delete;
  TempReference& operator=(const TempReference&) = delete;
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  void remove() noexcept {
    if (!path_) return;
    std::error_code ec;
    std::filesystem::remove(*path_, ec);
  }
  std::optional<std::filesystem::path> path_;
};

}  // namespace

struct SynthServer::Core {
  std::atomic<unsigned short> port;
  std::string key;
  SynthServerLimits limits;
  std::atomic<std::size_t> renders{0};  // running and waiting
  std::string requested_device;
  std::unique_ptr<SpeechEngine> engine;
  std::mutex synth_mutex;  // one synthesis at a time
  // What the health reply and the log report, set by load(): readable while a line renders.
  mutable std::mutex info_mutex;
  std::optional<std::string> loaded_device;
  int sample_rate = 0;

  std::string device() const {
    const std::lock_guard lock(info_mutex);
    if (loaded_device) return *loaded_device;
    return requested_device.empty() ? "cpu" : requested_device;
  }
  int rate() const {
    const std::lock_guard lock(info_mutex);
    return sample_rate;
  }
  std::string render(const std::string& text, const std::optional<std::string_view>& reference,
                     double cfg, int timesteps);
  std::string health_json() const;
  bool authorized(const net::ServerRequest& request) const;
  bool busy() const { return renders >= 1 + limits.max_waiting_renders; }
  std::optional<net::ServerResponse> refuse_head(const net::ServerRequest& request) const;
  net::ServerResponse handle(const net::ServerRequest& request);
  net::ServerResponse synthesize(const net::ServerRequest& request);
};

std::string SynthServer::Core::render(const std::string& text,
                                      const std::optional<std::string_view>& reference, double cfg,
                                      int timesteps) {
  const auto start = Clock::now();
  try {
    const TempReference ref(reference);
    log_event(LOG_COMPONENT, "start: chars=" + std::to_string(char_count(text)) +
                                 " ref=" + (ref.path() ? "True" : "False") +
                                 " steps=" + std::to_string(timesteps) + " device=" + device());
    std::unique_lock lock(synth_mutex);
    const auto locked = Clock::now();
    const AudioClip clip = engine->synthesize(text, ref.path(), cfg, timesteps);
    lock.unlock();
    const auto done = Clock::now();
    log_event(LOG_COMPONENT, "ok: " + format_fixed(seconds_since(locked, done), 1) + "s synth (+" +
                                 format_fixed(seconds_since(start, locked), 1) + "s queued), " +
                                 std::to_string(clip.samples.size()) + " samples");
    return _wav_bytes(clip.samples, clip.sample_rate);
  } catch (const std::exception& e) {
    log_event(LOG_COMPONENT,
              "FAIL after " + format_fixed(seconds_since(start), 1) + "s: " + e.what());
    throw;
  }
}

std::string SynthServer::Core::health_json() const {
  const Json health{{"ok", true},
                    {"app", "lirra"},
                    {"proto", REMOTE_PROTO},
                    {"version", LIRRA_VERSION_TEXT},
                    {"sample_rate", rate()},
                    {"device", device()},
                    {"name", host_name()}};
  return health.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool SynthServer::Core::authorized(const net::ServerRequest& request) const {
  if (key.empty()) return true;
  const auto header = request.headers.get("Authorization");
  static constexpr std::string_view SCHEME = "Bearer ";
  if (!header || header->rfind(SCHEME, 0) != 0 || !is_ascii(*header)) return false;
  // Digests of equal length: the compare time says nothing about how much of a guess is right.
  return constant_time_equal(sha256_hex(std::string_view(*header).substr(SCHEME.size())),
                             sha256_hex(key));
}

// What the request's head alone decides, in this order: the method, the path, the pairing code,
// the stated size and room for one more render. nullopt lets the body be read.
std::optional<net::ServerResponse> SynthServer::Core::refuse_head(
    const net::ServerRequest& request) const {
  if (request.method != "GET" && request.method != "POST") {
    return net::ServerResponse::text(501, "");
  }
  const std::string path = request.path();
  const bool health = request.method == "GET" && path == "/healthz";
  const bool synth = request.method == "POST" && path == "/v1/synthesize";
  if (!health && !synth) {
    net::ServerResponse not_found;
    not_found.status = 404;
    return not_found;
  }
  if (!authorized(request)) return error_reply(401, "unauthorized");
  if (!synth) return std::nullopt;
  const auto length = parse_int(request.headers.get_or("Content-Length", ""));
  if (length && *length > 0 && static_cast<std::uint64_t>(*length) > limits.max_body_bytes) {
    return error_reply(413, "request too large");
  }
  if (busy()) return busy_reply();
  return std::nullopt;
}

net::ServerResponse SynthServer::Core::handle(const net::ServerRequest& request) {
  if (auto refusal = refuse_head(request)) return *refusal;
  if (request.method == "GET") return net::ServerResponse::json(200, health_json());
  return synthesize(request);
}

net::ServerResponse SynthServer::Core::synthesize(const net::ServerRequest& request) {
  const net::lan_form::MultipartForm form =
      net::lan_form::parse_multipart(request.headers.get_or("Content-Type", ""), request.body);
  const auto field = [&form](const char* name) -> std::string {
    const auto it = form.fields.find(name);
    return it == form.fields.end() ? std::string() : it->second;
  };
  const std::string text = trim(field("text"));
  if (text.empty()) return error_reply(400, "empty text");
  if (const size_t chars = char_count(text); chars > MAX_REMOTE_TEXT_CHARS) {
    return error_reply(413, "text too long: " + std::to_string(chars) + " characters (at most " +
                                std::to_string(MAX_REMOTE_TEXT_CHARS) + ")");
  }
  const auto cfg = parse_double(field("cfg"));
  const auto steps = parse_int(field("timesteps"));
  const int timesteps = steps && *steps > 0 && *steps <= MAX_STEPS ? static_cast<int>(*steps)
                                                                   : timesteps_for_device(device());
  std::optional<std::string_view> reference;
  if (const auto it = form.files.find("reference"); it != form.files.end()) reference = it->second;

  const RenderSlot slot(renders);
  if (slot.place() > 1 + limits.max_waiting_renders) return busy_reply();
  std::string wav;
  try {
    wav = render(text, reference, cfg.value_or(2.0), timesteps);
  } catch (const std::exception& e) {
    return error_reply(500, last_chars(sanitize_utf8(e.what()), ERROR_TAIL_CHARS));
  }
  net::ServerResponse ok;
  ok.status = 200;
  ok.headers.set("Content-Type", "audio/wav");
  ok.body = std::move(wav);
  return ok;
}

SynthServer::SynthServer(unsigned short port, const std::string& key, std::string device,
                         SynthServerLimits limits, std::unique_ptr<SpeechEngine> engine)
    : core_(std::make_shared<Core>()), limits_(std::move(limits)) {
  core_->port = port;
  core_->key = trim(key);
  core_->limits = limits_;
  core_->requested_device = std::move(device);
  core_->engine = engine ? std::move(engine) : std::make_unique<VoxCppEngine>();
  core_->sample_rate = core_->engine->sample_rate();
}

SynthServer::~SynthServer() {
  stop();
}

void SynthServer::load(const StatusFn& status, const FractionFn& fraction) {
  Core& c = *core_;
  const std::lock_guard lock(c.synth_mutex);
  c.engine->load(status, fraction, c.requested_device);
  const std::lock_guard info(c.info_mutex);
  c.loaded_device = c.engine->device();
  c.sample_rate = c.engine->sample_rate();
}

std::string SynthServer::render(const std::string& text,
                                const std::optional<std::string_view>& reference, double cfg,
                                int timesteps) {
  return core_->render(text, reference, cfg, timesteps);
}

std::string SynthServer::device() const {
  return core_->device();
}
int SynthServer::sample_rate() const {
  return core_->rate();
}
unsigned short SynthServer::port() const {
  return core_->port;
}
bool SynthServer::requires_code() const {
  return !core_->key.empty();
}
std::string SynthServer::health_json() const {
  return core_->health_json();
}
std::uint64_t SynthServer::bytes_received() const {
  const std::lock_guard lifecycle(lifecycle_mutex_);
  return http_ ? http_->bytes_received() : 0;
}
net::ServerResponse SynthServer::handle(const net::ServerRequest& request) {
  return core_->handle(request);
}

void SynthServer::start() {
  const std::lock_guard lifecycle(lifecycle_mutex_);
  if (http_ && http_->running()) return;
  net::HttpServerOptions options;
  options.thread_name = "lirra-synth-server";
  options.max_body_bytes = limits_.max_body_bytes;
  options.idle_timeout = limits_.idle_timeout;
  options.max_connections_per_address = limits_.max_connections_per_address;
  // A restarted host gets its port back although served connections keep it in TIME_WAIT;
  // on Linux this never lets two listeners share a port, so the search below still moves on.
  options.reuse_address = true;
  // HTTP/1.0 replies, one request per connection.
  options.http10_responses = true;
  options.check_head = [core = core_](const net::ServerRequest& request) {
    return core->refuse_head(request);
  };
  auto http = std::make_unique<net::HttpServer>(
      [core = core_](const net::ServerRequest& request) { return core->handle(request); }, options);
  std::optional<net::BindError> last_error;
  const int first = core_->port;
  for (int port = first; port <= first + PORT_SEARCH && port <= 65535; ++port) {
    try {
      core_->port = http->start(limits_.address, static_cast<unsigned short>(port));
      http_ = std::move(http);
      return;
    } catch (const net::BindError& e) {
      last_error = e;
    }
  }
  if (last_error) throw *last_error;
  throw Error("no free port for the synthesis server");
}

void SynthServer::stop() {
  std::unique_ptr<net::HttpServer> http;
  {
    const std::lock_guard lifecycle(lifecycle_mutex_);
    http = std::move(http_);
  }
  if (!http) return;
  try {
    http->stop_listening();
  } catch (...) {
  }
  // The port is free now. Requests still being served finish on a thread of their own, so the
  // caller (the UI thread, often) never waits for a synthesis.
  start_daemon("lirra-synth-stop",
               [http = std::shared_ptr<net::HttpServer>(std::move(http)), core = core_] {
                 const auto until = Clock::now() + DRAIN_LIMIT;
                 while (http->connection_count() > 0 && Clock::now() < until) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 }
                 http->stop();
               });
}

bool SynthServer::running() const {
  const std::lock_guard lifecycle(lifecycle_mutex_);
  return http_ && http_->running();
}

std::string host_name() {
  boost::system::error_code ec;
  const std::string name = asio::ip::host_name(ec);
  return ec || name.empty() ? "localhost" : name;
}

std::string lan_ip() {
  boost::system::error_code ec;
  {
    asio::io_context ioc;
    asio::ip::udp::socket socket(ioc);
    // Connecting a UDP socket sends nothing; it only makes the system pick the outgoing address.
    socket.connect({asio::ip::make_address_v4("192.0.2.1"), 9}, ec);
    if (!ec) {
      const auto local = socket.local_endpoint(ec);
      if (!ec && !local.address().is_unspecified()) return local.address().to_string();
    }
  }
  asio::io_context ioc;
  asio::ip::tcp::resolver resolver(ioc);
  const auto results = resolver.resolve(asio::ip::tcp::v4(), host_name(), "", ec);
  if (!ec) {
    for (const auto& entry : results) return entry.endpoint().address().to_string();
  }
  return "127.0.0.1";
}

}  // namespace lirra::lan
