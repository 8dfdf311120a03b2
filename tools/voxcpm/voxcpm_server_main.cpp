// voxcpm-server: keeps a VoxCPM2 GGUF model loaded and serves speech over HTTP on loopback.
//
// This build's program checks the model file once like the real one and speaks with espeak-ng,
// set up once for the life of the process. Registered voices live in the voice folder, one entry
// per voice id, and are reloaded at start. A line in a registered voice sounds exactly as
// voxcpm_tts renders it with that voice's clip as reference.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav.h"
#include "base/env.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "gguf.h"
#include "net/http_server.h"
#include "net/multipart.h"
#include "render.h"
#include "voice_choice.h"
#include "voice_store.h"

namespace {

using namespace lirra::voxcpm;
using lirra::net::ServerRequest;
using lirra::net::ServerResponse;

// Exit codes match those in HELP; code 3 is used only by the exit-after test switch.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_TEST_SWITCH = 3;
// 64 MiB, handed to the HTTP server as its limit on request bodies.
constexpr std::size_t MAX_UPLOAD = 64u << 20;

constexpr const char* HELP = R"(usage: voxcpm-server --model-path GGUF --voice-dir DIR --port PORT
                     [--model-name NAME] [--backend auto|cpu] [--host ADDRESS]
                     [--disable-auth | --api-key KEY]

Loads the model once and serves, on ADDRESS (default 127.0.0.1) and PORT:
  POST /v1/voices         multipart form: id, text (what the clip says), audio (WAV file).
                          201 registered, 409 already registered. The voice is kept in DIR
                          (one folder per id) and reloaded at the next start.
  POST /v1/audio/speech   JSON {"model": NAME, "input": TEXT, "voice": ID,
                          "response_format": "wav"}: a 16-bit mono WAV at 48000 Hz. Without a
                          voice every request gets a new random speaker.
Without --disable-auth every request needs "Authorization: Bearer KEY".
NAME defaults to "voxcpm2". Exit codes: 1 the server could not start, 2 bad arguments or an
unusable model file.

Test switches (environment; for exercising callers' failure handling only):
  VOXCPM_SERVER_TEST_EXIT_AFTER=N      exit (code 3) right after answering the N-th request
  VOXCPM_SERVER_TEST_FAIL=1            answer every request with 500
  VOXCPM_SERVER_TEST_REPLY=garbage     answer speech with 200 and a body that is no WAV
  VOXCPM_SERVER_TEST_REPLY=8bit        answer speech with 200 and an 8-bit WAV
  VOXCPM_SERVER_TEST_NEVER_READY=1     check the model, then never open the port
  VOXCPM_SERVER_TEST_READY_DELAY_MS=N  wait N ms before opening the port
  VOXCPM_SERVER_TEST_LOG=FILE          append "METHOD PATH STATUS" per request to FILE
)";

struct Options {
  std::string model_path;
  std::string model_name = "voxcpm2";
  std::string voice_dir;
  std::string backend = "auto";
  std::string host = "127.0.0.1";
  // parse always replaces this, rejecting any value outside 1 to 65535.
  unsigned short port = 0;
  // Empty when auth is disabled, and then route skips the key check.
  std::optional<std::string> api_key;
};

// Prints the message and ends the process at once; parse and main call it only during startup.
[[noreturn]] void fail(int code, const std::string& message) {
  std::cerr << "voxcpm-server: " << message << std::endl;
  std::exit(code);
}

Options parse(int argc, char** argv) {
  // Flags in this set take the next argument as their value; a repeated flag keeps its last value.
  static const std::set<std::string> WITH_VALUE{
      "--model-path", "--model-name", "--voice-dir", "--backend", "--port", "--host", "--api-key"};
  std::map<std::string, std::string> values;
  bool no_auth = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << HELP;
      std::exit(0);
    } else if (a == "--disable-auth") {
      no_auth = true;
    } else if (WITH_VALUE.count(a)) {
      if (i + 1 >= argc) fail(EXIT_USAGE, a + " needs a value (see --help)");
      values[a] = argv[++i];
    } else {
      fail(EXIT_USAGE, "unknown argument " + a + " (see --help)");
    }
  }
  for (const char* required : {"--model-path", "--voice-dir", "--port"}) {
    if (!values.count(required))
      fail(EXIT_USAGE, std::string("missing ") + required + " (see --help)");
  }
  Options o;
  o.model_path = values["--model-path"];
  o.voice_dir = values["--voice-dir"];
  if (values.count("--model-name")) o.model_name = values["--model-name"];
  if (values.count("--backend")) o.backend = values["--backend"];
  if (values.count("--host")) o.host = values["--host"];
  static const std::set<std::string> BACKENDS{"auto", "cpu", "cuda", "vulkan", "metal"};
  if (!BACKENDS.count(o.backend)) fail(EXIT_USAGE, "unknown backend " + o.backend);
  const auto port = lirra::parse_int(values["--port"]);
  if (!port || *port <= 0 || *port > 65535) fail(EXIT_USAGE, "--port must be 1 to 65535");
  o.port = static_cast<unsigned short>(*port);
  if (values.count("--api-key")) o.api_key = values["--api-key"];
  // Auth must be chosen explicitly. When both --api-key and --disable-auth are given, auth is
  // disabled and the key is dropped.
  if (!no_auth && !o.api_key) fail(EXIT_USAGE, "give --api-key KEY or --disable-auth");
  if (no_auth) o.api_key.reset();
  return o;
}

// Every error reply has the same JSON shape: an "error" object with a "message".
ServerResponse error_reply(int status, const std::string& message) {
  lirra::Json body;
  body["error"]["message"] = message;
  return ServerResponse::json(status, body.dump());
}

class Server {
 public:
  Server(Options options, VoiceStore& voices) : o_(std::move(options)), voices_(voices) {}

  // Every request is counted, rejected ones included. The counter is atomic, so concurrent calls
  // each get a distinct number for the log and the exit switch.
  ServerResponse handle(const ServerRequest& request) {
    ServerResponse reply = route(request);
    const long long n = ++served_;
    // One line is appended per request, opening and closing the file each time.
    if (const auto log = lirra::env_get("VOXCPM_SERVER_TEST_LOG")) {
      std::ofstream(*log, std::ios::app)
          << request.method << " " << request.path() << " " << reply.status << "\n";
    }
    // With EXIT_AFTER=2 the second reply is sent and then the process ends; any reply whose number
    // reaches the limit triggers this.
    if (exit_after_ && n >= *exit_after_) exit_once_sent(reply);
    return reply;
  }

 private:
  ServerResponse route(const ServerRequest& request) {
    // The key is checked first, so without it every request, including test-switch and 404 cases,
    // gets 401.
    if (o_.api_key && !lirra::constant_time_equal(request.headers.get_or("Authorization", ""),
                                                  "Bearer " + *o_.api_key)) {
      return error_reply(401, "missing or wrong API key");
    }
    if (lirra::env_is_set_nonempty("VOXCPM_SERVER_TEST_FAIL")) {
      return error_reply(500, "failure requested by test switch");
    }
    const std::string path = request.path();
    // The path is checked before the method, so GET on an unknown path gives 404 and GET on a
    // known path gives 405.
    if (path != "/v1/voices" && path != "/v1/audio/speech") return error_reply(404, "not found");
    if (request.method != "POST") return error_reply(405, "use POST");
    return path == "/v1/voices" ? register_voice(request) : speech(request);
  }

  ServerResponse register_voice(const ServerRequest& request) {
    const auto boundary =
        lirra::net::multipart_boundary(request.headers.get_or("Content-Type", ""));
    if (!boundary) return error_reply(400, "expected a multipart/form-data body");
    std::vector<lirra::net::FormPart> parts;
    try {
      parts = lirra::net::parse_multipart(request.body, *boundary);
    } catch (const std::exception& e) {
      return error_reply(400, e.what());
    }
    const auto* id = lirra::net::find_part(parts, "id");
    const auto* text = lirra::net::find_part(parts, "text");
    const auto* audio = lirra::net::find_part(parts, "audio");
    if (!id || !text || !audio) return error_reply(400, "the form needs id, text and audio");
    // Whitespace alone does not count as a transcript; the clip itself is checked by
    // VoiceStore::add.
    if (lirra::trim(text->data).empty()) return error_reply(400, "text is empty");
    try {
      if (voices_.add(id->data, text->data, audio->data) == VoiceStore::AddResult::Exists) {
        return error_reply(409, "voice " + id->data + " already exists");
      }
    } catch (const std::invalid_argument& e) {
      return error_reply(400, e.what());
    } catch (const std::exception& e) {
      return error_reply(500, e.what());
    }
    lirra::Json body;
    body["id"] = id->data;
    return ServerResponse::json(201, body.dump());
  }

  ServerResponse speech(const ServerRequest& request) {
    const auto body = lirra::parse_json(request.body);
    if (!body || !body->is_object()) return error_reply(400, "expected a JSON object");
    const auto text_of = [&](const char* key) {
      const auto it = body->find(key);
      return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // A missing or non-string model reads as empty, which matches only an empty model name.
    if (text_of("model") != o_.model_name) return error_reply(404, "unknown model");
    const std::string input = text_of("input");
    if (lirra::trim(input).empty()) return error_reply(400, "input is empty");
    const std::string format = text_of("response_format");
    // A missing response_format is taken as wav.
    if (!format.empty() && format != "wav") return error_reply(400, "only wav is supported");

    // The language follows the text, not the voice, so one registered voice can speak both Finnish
    // and English lines.
    const std::string language = language_for_text(input);
    VoiceSpec voice;
    if (const std::string id = text_of("voice"); !id.empty()) {
      const auto stored = voices_.find(id);
      if (!stored) return error_reply(404, "unknown voice " + id);
      // A registered voice rebuilds its spec from the stored pitch and fingerprint, so the same id
      // always gets the same variant, rate and range.
      voice = voice_for_reference(stored->pitch.hz, stored->fingerprint, language);
    } else {
      // The generator is shared between requests, so each draw happens under rng_mutex_.
      std::lock_guard lock(rng_mutex_);
      voice = random_voice(rng_, language);
    }
    std::vector<float> samples;
    try {
      samples = render_line(input, voice);
    } catch (const std::exception& e) {
      return error_reply(500, e.what());
    }
    // When a test reply is set it replaces the encoded audio, but the line is still rendered
    // first.
    return ServerResponse::text(200, test_reply().value_or(lirra::encode_wav(samples, OUTPUT_RATE)),
                                "audio/wav");
  }

  static std::optional<std::string> test_reply() {
    const std::string kind = lirra::env_get_or("VOXCPM_SERVER_TEST_REPLY", "");
    if (kind == "garbage") return std::string("this is not a WAV file");
    if (kind == "8bit") {
      std::string wav = lirra::encode_wav(std::vector<float>(4800, 0.1f), OUTPUT_RATE);
      // Only the header's width field changes while the data stays 16-bit samples, giving the
      // deliberately odd 8-bit reply.
      wav[34] = 8;  // bits per sample
      return wav;
    }
    return std::nullopt;
  }

  // Sends the reply, then ends the process: a server that dies between two requests.
  static void exit_once_sent(ServerResponse& reply) {
    // Content-Length is set by hand because the body moves into the stream callback.
    reply.headers.set("Content-Length", std::to_string(reply.body.size()));
    reply.stream = [body = std::move(reply.body)](lirra::net::BodyWriter& out) {
      out.write(body);
      // _Exit skips destructors and atexit handlers, so the process ends right after the body is
      // written.
      std::_Exit(EXIT_TEST_SWITCH);
    };
  }

  const Options o_;
  VoiceStore& voices_;
  std::atomic<long long> served_{0};
  // Read once at construction; an unset or non-numeric value turns the switch off.
  const std::optional<long long> exit_after_ =
      lirra::parse_int(lirra::env_get_or("VOXCPM_SERVER_TEST_EXIT_AFTER", ""));
  std::mutex rng_mutex_;
  // Seeded from random_device, so random speakers differ from run to run.
  std::mt19937_64 rng_{std::random_device{}()};
};

void apply_start_switches() {
  if (lirra::env_is_set_nonempty("VOXCPM_SERVER_TEST_NEVER_READY")) {
    // pause returns after each caught signal, so the loop keeps the process waiting with the port
    // never opened.
    for (;;) ::pause();
  }
  if (const auto ms =
          lirra::parse_int(lirra::env_get_or("VOXCPM_SERVER_TEST_READY_DELAY_MS", ""))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  try {
    // Only the check matters and the result is discarded; any GgufError is treated as a usage
    // error, exit code 2.
    read_gguf(o.model_path);
  } catch (const GgufError& e) {
    fail(EXIT_USAGE, e.what());
  }
  try {
    // Setting up the speaker here makes a broken espeak-ng setup fail at start with exit code 1
    // instead of on the first request.
    EspeakSpeaker::instance();  // set up once; every request reuses it
  } catch (const std::exception& e) {
    fail(EXIT_FAILED, e.what());
  }
  // The switches run after the model and speaker checks, so NEVER_READY still rejects a bad model
  // first.
  apply_start_switches();

  std::vector<std::string> problems;
  std::optional<VoiceStore> voices;
  try {
    // optional lets the store be built inside the try and still be used after it.
    voices.emplace(o.voice_dir, problems);
  } catch (const std::exception& e) {
    fail(EXIT_FAILED, "cannot use voice folder " + o.voice_dir + ": " + e.what());
  }
  // Unreadable entries are reported but do not stop the start.
  for (const std::string& problem : problems) std::cerr << "voxcpm-server: " << problem << "\n";

  Server server(o, *voices);
  lirra::net::HttpServerOptions http;
  http.thread_name = "voxcpm-http";
  http.max_body_bytes = MAX_UPLOAD;
  // The handler holds server by reference; both live until main returns, which it never does.
  lirra::net::HttpServer listener([&server](const ServerRequest& r) { return server.handle(r); },
                                  http);
  try {
    listener.start(o.host, o.port);
  } catch (const std::exception& e) {
    fail(EXIT_FAILED, std::string("cannot listen on ") + o.host + ":" + std::to_string(o.port) +
                          ": " + e.what());
  }
  // This line is printed only after the port is open.
  std::cout << "voxcpm-server: listening on " << o.host << ":" << o.port << " with "
            << voices->size() << " voice(s)" << std::endl;
  // The main thread only waits here while the listener serves requests.
  for (;;) ::pause();
}
