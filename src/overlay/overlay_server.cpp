#include "overlay/overlay_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "net/http_server.h"
#include "overlay/frame_fanout.h"
#include "overlay/word_schedule.h"

namespace lirra::overlay {

namespace fs = std::filesystem;
using net::BodyWriter;
using net::ServerRequest;
using net::ServerResponse;

namespace {

constexpr size_t CLIPS_KEPT = 4;
constexpr size_t MEDIA_KEPT = 8;
constexpr size_t CHUNK_BYTES = 65536;
constexpr auto KEEPALIVE = std::chrono::seconds(15);
// An idle stream looks for a server stop this often between frames.
constexpr auto STOP_POLL = std::chrono::milliseconds(250);

std::string media_type(const fs::path& path) {
  static constexpr std::pair<const char*, const char*> TYPES[] = {
      {".mp4", "video/mp4"},   {".webm", "video/webm"}, {".gif", "image/gif"},
      {".apng", "image/apng"}, {".png", "image/png"},   {".webp", "image/webp"},
  };
  const std::string ext = to_lower_ascii(path.extension().string());
  for (const auto& [from, type] : TYPES) {
    if (ext == from) return type;
  }
  return "application/octet-stream";
}

// The store number of a path: its last segment up to the first '.'.
std::optional<long long> store_number(std::string_view path) {
  std::string_view segment = path.substr(path.rfind('/') + 1);
  segment = segment.substr(0, segment.find('.'));
  return parse_int(segment);
}

template <typename Value>
void keep_newest(std::map<long long, Value>& store, size_t count) {
  while (store.size() > count) store.erase(store.begin());
}

ServerResponse status_only(int status) {
  ServerResponse response;
  response.status = status;
  return response;
}

void add_no_store(ServerResponse& response) {
  response.headers.set("Cache-Control", "no-store");
  response.headers.set("Access-Control-Allow-Origin", "*");
}

struct ByteRange {
  std::uintmax_t start = 0;
  std::uintmax_t end = 0;
};

// What a "Range: bytes=..." header asks of a file: the whole file (neither flag), a part, or
// nothing it can have.
struct RangeAnswer {
  bool partial = false;
  bool unsatisfiable = false;
  ByteRange range;
};

RangeAnswer parse_range(const std::optional<std::string>& header, std::uintmax_t size) {
  RangeAnswer answer;
  if (!header || !header->starts_with("bytes=")) return answer;
  const std::string_view ranges = std::string_view(*header).substr(6);
  const size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return answer;
  const std::string_view first_text = ranges.substr(0, dash);
  const std::string_view last_text = ranges.substr(dash + 1);
  const auto first = first_text.empty() ? std::optional<long long>(0) : parse_int(first_text);
  const auto last = last_text.empty() ? std::optional<long long>(-1) : parse_int(last_text);
  if (!first || !last) return answer;  // not numbers, or several ranges: the whole file

  const auto signed_size = static_cast<long long>(size);
  long long start = 0;
  long long end = 0;
  if (first_text.empty() && !last_text.empty()) {
    start = std::max(0LL, signed_size - *last);
    end = signed_size - 1;
  } else {
    start = *first;
    end = std::min(last_text.empty() ? signed_size - 1 : *last, signed_size - 1);
  }
  if (start > end || start >= signed_size || start < 0) {
    answer.unsatisfiable = true;
    return answer;
  }
  answer.partial = true;
  answer.range = {static_cast<std::uintmax_t>(start), static_cast<std::uintmax_t>(end)};
  return answer;
}

}  // namespace

struct OverlayServer::Shared {
  // The open pages and the thread that hands them every frame.
  FrameFanout pages{"lirra-fanout", PAGE_QUEUE_FRAMES};

  // The server lock: guards everything below it.
  mutable std::mutex mutex;
  std::map<long long, std::shared_ptr<const std::string>> clips;
  long long clip_counter = 0;
  std::map<long long, fs::path> media;
  long long media_counter = 0;
  Style style;
  std::string page;               // rendered from `style`, kept so a page request only copies it
  int first_port = DEFAULT_PORT;  // the configured port, tried first at every start
  int port = DEFAULT_PORT;        // the port last bound (the configured one before any)

  std::atomic<bool> running{false};
  std::mutex restyle;    // set_style() one at a time, so no change is lost
  std::mutex lifecycle;  // start() and stop() one at a time
  std::unique_ptr<net::HttpServer> http;

  void broadcast(const Json& frame) {
    pages.publish(std::make_shared<const std::string>(encode_line(frame)));
  }

  long long register_clip(std::string bytes) {
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    const std::lock_guard lock(mutex);
    const long long n = ++clip_counter;
    clips[n] = std::move(shared);
    keep_newest(clips, CLIPS_KEPT);
    return n;
  }

  long long register_media(const fs::path& path) {
    const std::lock_guard lock(mutex);
    const long long n = ++media_counter;
    media[n] = path;
    keep_newest(media, MEDIA_KEPT);
    return n;
  }

  ServerResponse handle(const ServerRequest& request);
  ServerResponse serve_page() const;
  ServerResponse serve_events(bool head);
  ServerResponse serve_clip(const std::string& path) const;
  ServerResponse serve_media(const std::string& path, const ServerRequest& request) const;
};

ServerResponse OverlayServer::Shared::handle(const ServerRequest& request) {
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) return status_only(501);
  const std::string path = request.path();
  if (path == "/" || path == "/overlay" || path == "/index.html") return serve_page();
  if (path == "/events") return serve_events(head);
  if (path.starts_with("/audio/")) return serve_clip(path);
  if (path.starts_with("/media/")) return serve_media(path, request);
  return status_only(404);
}

ServerResponse OverlayServer::Shared::serve_page() const {
  ServerResponse response;
  {
    const std::lock_guard lock(mutex);
    response.body = page;
  }
  response.headers.set("Content-Type", "text/html; charset=utf-8");
  return response;
}

ServerResponse OverlayServer::Shared::serve_events(bool head) {
  ServerResponse response;
  response.headers.set("Content-Type", "text/event-stream");
  response.headers.set("Cache-Control", "no-cache");
  if (head) {
    // Headers only, and no client.
    response.stream = [](BodyWriter&) {};
    return response;
  }
  response.headers.set("Connection", "keep-alive");
  response.headers.set("Access-Control-Allow-Origin", "*");

  auto queue = pages.add_page();
  // Leaves the client set when the response goes, whether or not its body was ever written.
  auto membership =
      std::shared_ptr<void>(nullptr, [this, queue](void*) { pages.remove_page(queue); });
  response.stream = [queue, membership](BodyWriter& out) {
    using Clock = std::chrono::steady_clock;
    auto keepalive_due = Clock::now() + KEEPALIVE;
    for (;;) {
      std::optional<Frame> frame = queue->get_for(STOP_POLL);
      if (!frame) {
        if (out.stopping()) return;
        if (Clock::now() < keepalive_due) continue;
        if (!out.write(": keepalive\n\n")) return;
        keepalive_due = Clock::now() + KEEPALIVE;
        continue;
      }
      if (!*frame) return;  // stop()
      std::string message;
      message.reserve((*frame)->size() + 8);
      message.append("data: ").append(**frame).append("\n\n");
      if (!out.write(message)) return;
      keepalive_due = Clock::now() + KEEPALIVE;
    }
  };
  return response;
}

ServerResponse OverlayServer::Shared::serve_clip(const std::string& path) const {
  std::shared_ptr<const std::string> clip;
  if (const auto n = store_number(path)) {
    const std::lock_guard lock(mutex);
    if (const auto it = clips.find(*n); it != clips.end()) clip = it->second;
  }
  if (!clip) return status_only(404);
  ServerResponse response;
  response.headers.set("Content-Type", "audio/wav");
  add_no_store(response);
  response.body = *clip;
  return response;
}

ServerResponse OverlayServer::Shared::serve_media(const std::string& path,
                                                  const ServerRequest& request) const {
  std::optional<fs::path> file;
  if (const auto n = store_number(path)) {
    const std::lock_guard lock(mutex);
    if (const auto it = media.find(*n); it != media.end()) file = it->second;
  }
  if (!file) return status_only(404);
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return status_only(404);
  const std::uintmax_t size = fs::file_size(*file, ec);
  if (ec) return status_only(404);

  const RangeAnswer range = parse_range(request.headers.get("Range"), size);
  if (range.unsatisfiable) {
    ServerResponse response = status_only(416);
    response.headers.set("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  const std::uintmax_t start = range.partial ? range.range.start : 0;
  const std::uintmax_t length = range.partial ? range.range.end - start + 1 : size;

  ServerResponse response;
  response.status = range.partial ? 206 : 200;
  response.headers.set("Content-Type", media_type(*file));
  response.headers.set("Accept-Ranges", "bytes");
  response.headers.set("Content-Length", std::to_string(length));
  if (range.partial) {
    response.headers.set("Content-Range", "bytes " + std::to_string(start) + "-" +
                                              std::to_string(range.range.end) + "/" +
                                              std::to_string(size));
  }
  add_no_store(response);
  response.stream = [file = *file, start, length](BodyWriter& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(start));
    std::string chunk(CHUNK_BYTES, '\0');
    std::uintmax_t left = length;
    while (left > 0 && in) {
      const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, CHUNK_BYTES));
      in.read(chunk.data(), want);
      const auto got = in.gcount();
      if (got <= 0 || !out.write(std::string_view(chunk.data(), static_cast<size_t>(got)))) {
        return;
      }
      left -= static_cast<std::uintmax_t>(got);
    }
  };
  return response;
}

OverlayServer::OverlayServer(int port, const Json& style) : shared_(std::make_shared<Shared>()) {
  shared_->first_port = port;
  shared_->port = port;
  shared_->style = clean_style(style);
  shared_->page = render_page(shared_->style);
}

OverlayServer::~OverlayServer() {
  stop();
}

bool OverlayServer::running() const {
  return shared_->running;
}

int OverlayServer::port() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->port;
}

std::string OverlayServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/";
}

void OverlayServer::start() {
  Shared& s = *shared_;
  const std::lock_guard lifecycle(s.lifecycle);
  if (s.running) return;
  net::HttpServerOptions options;
  options.thread_name = "lirra-overlay";
  options.http10_responses = true;
  options.max_body_bytes = 64u << 10;
  options.max_header_bytes = 16u << 10;
  options.idle_timeout = std::chrono::seconds(10);
  options.max_connections = 256;

  // A clash at one start moves only that start: the next one tries the configured port again,
  // where an OBS source set to it expects the captions.
  const int first = s.first_port;
  std::string last_error = "no free port for the overlay server";
  for (int port = first; port < first + PORT_ATTEMPTS && port <= 65535; ++port) {
    if (port <= 0) continue;
    auto http = std::make_unique<net::HttpServer>(
        [&s](const ServerRequest& request) { return s.handle(request); }, options);
    try {
      const unsigned short bound = http->start("127.0.0.1", static_cast<unsigned short>(port));
      {
        const std::lock_guard lock(s.mutex);
        s.port = bound;
      }
      s.http = std::move(http);
      s.running = true;
      return;
    } catch (const std::exception& e) {
      last_error = e.what();
    }
  }
  throw Error(last_error);
}

void OverlayServer::stop() {
  Shared& s = *shared_;
  const std::lock_guard lifecycle(s.lifecycle);
  if (!s.running) return;
  s.running = false;
  s.pages.publish(nullptr);
  try {
    s.http->stop();
  } catch (...) {
  }
  s.http.reset();
}

void OverlayServer::speak(std::string_view text, double duration,
                          const std::optional<std::string>& audio,
                          const std::optional<std::string>& label,
                          const std::optional<std::string>& kind) {
  Shared& s = *shared_;
  if (!s.running) return;
  const std::string caption = trim(text);
  if (caption.empty() && !audio) return;
  const double seconds = duration > 0 ? round3(duration) : 0.0;

  Json frame = Json::object();
  frame["type"] = "speak";
  frame["text"] = caption;
  frame["duration"] = seconds;
  Json words = Json::array();
  for (const WordTiming& word : word_schedule(caption, seconds)) {
    words.push_back({{"w", word.w}, {"start", word.start}, {"end", word.end}});
  }
  frame["words"] = std::move(words);
  if (audio) frame["audio"] = "/audio/" + std::to_string(s.register_clip(*audio)) + ".wav";
  bool kind_colors = false;
  bool show_label = false;
  {
    const std::lock_guard lock(s.mutex);
    kind_colors = s.style["kind_colors"] == "on";
    show_label = s.style["show_label"] == "on";
  }
  if (kind_colors && kind) {
    if (auto colour = kind_highlight(*kind)) frame["hl"] = *colour;
  }
  if (show_label && label && !label->empty()) frame["label"] = *label;
  s.broadcast(frame);
}

void OverlayServer::show_media(const MediaShow& media) {
  Shared& s = *shared_;
  if (!s.running) return;
  if (media.file_path.empty() || !is_file(media.file_path)) return;
  const long long n = s.register_media(media.file_path);

  Json frame = Json::object();
  frame["type"] = "media";
  frame["url"] =
      "/media/" + std::to_string(n) + to_lower_ascii(media.file_path.extension().string());
  frame["kind"] = media.kind == "video" ? "video" : "image";
  frame["pos"] = media.position;
  frame["size"] = media.size;
  frame["duration"] = round3(media.duration);
  frame["mute"] = media.muted;
  if (media.audio) {
    frame["audio"] = "/audio/" + std::to_string(s.register_clip(*media.audio)) + ".wav";
  }
  s.broadcast(frame);
}

void OverlayServer::clear() {
  if (!shared_->running) return;
  shared_->broadcast(Json{{"type", "stop"}});
}

Style OverlayServer::style() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->style;
}

void OverlayServer::set_style(const Json& changes) {
  Shared& s = *shared_;
  const std::lock_guard restyle(s.restyle);
  Style merged = style();
  if (changes.is_object()) {
    for (const auto& [key, value] : changes.items()) merged[key] = value;
  }
  const Style cleaned = clean_style(merged);
  Json vars = style_vars(cleaned);
  std::string page = render_page(cleaned);
  {
    const std::lock_guard lock(s.mutex);
    s.style = cleaned;
    s.page = std::move(page);
  }
  if (!s.running) return;
  Json frame = Json::object();
  frame["type"] = "style";
  for (auto& [key, value] : vars.items()) frame[key] = value;
  s.broadcast(frame);
}

size_t OverlayServer::client_count() const {
  return shared_->pages.page_count();
}

}  // namespace lirra::overlay
