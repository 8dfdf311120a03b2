#include "synthesis/vox_server_engine.h"

#include <mutex>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/process_launcher.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/threads.h"
#include "library/voices.h"
#include "net/http_client.h"
#include "net/loopback_port.h"
#include "net/multipart.h"
#include "store/paths.h"
#include "synthesis/asr.h"
#include "synthesis/engine_wav.h"
#include "synthesis/kill_on_close_job.h"
#include "synthesis/models.h"
#include "synthesis/program_finder.h"
#include "synthesis/vox_cpp_engine.h"

namespace lirra {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* MODEL_NAME = "lirra";
constexpr const char* BOUNDARY_PREFIX = "----lirra";
constexpr const char* SERVER_NOT_FOUND = "voxcpm-server binary not found (bin/voxcpm-server.exe).";

std::chrono::milliseconds connect_cap(std::chrono::milliseconds total) {
  return std::min(total, std::chrono::milliseconds(10'000));
}

// A reply that is not 2xx, as an error naming the route and status.
[[noreturn]] void fail_reply(const std::string& what, const net::HttpResponse& reply) {
  throw Error(what + " failed (HTTP " + std::to_string(reply.status) + ")");
}

}  // namespace

std::string voice_id_for(std::string_view clip_bytes,
                         const std::optional<std::string>& edited_transcript) {
  if (!edited_transcript) return "v" + sha256_hex(clip_bytes).substr(0, 16);
  std::string keyed(clip_bytes);
  keyed += '\x1f';
  keyed += *edited_transcript;
  return "v" + sha256_hex(keyed).substr(0, 16);
}

class VoxServerEngine::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(EngineTimeouts timeouts, ServerTimings timings) : timings_(timings), fallback_(timeouts) {}

  ~Core() { close(); }

  // ---- State read by the engine's accessors ----

  bool loaded() const {
    const auto process = current_process();
    return process && process->running();
  }

  std::optional<int> server_pid() const {
    const auto process = current_process();
    if (!process) return std::nullopt;
    return process->pid();
  }

  unsigned short port() const { return port_; }

  std::optional<std::string> device;
  std::atomic<int> sample_rate{DEFAULT_SAMPLE_RATE};
  std::atomic<bool> ready{false};
  std::atomic<bool> disabled{false};
  std::atomic<bool> restarting{false};

  fs::path voice_folder() const {
    const std::lock_guard lock(state_mutex_);
    return voice_folder_;
  }

  // ---- Operations ----

  void load(const StatusFn& status, const FractionFn& fraction, const std::string& dev) {
    closed_ = false;
    {
      const std::lock_guard lock(status_mutex_);
      status_ = status;
    }
    const auto program = _find_voxcpm_server_bin();
    if (!program) throw Error(SERVER_NOT_FOUND);
    program_ = *program;
    gguf_ = models::download_gguf(status, fraction);
    device = dev;
    {
      const std::lock_guard lock(state_mutex_);
      voice_folder_ = user_data_dir() / "server_voices" / models::audiovae_tag();
    }
    try {
      fallback_.load(nullptr, nullptr, dev);
    } catch (const std::exception& e) {
      log_event("voxcpm-server", std::string("per-call fallback unavailable: ") + e.what());
    }
    _spawn_server();
    report("Ready on " + to_upper_ascii(dev) + " (resident server).");
    start_daemon("lirra-asr-backfill",
                 [self = shared_from_this()] { self->_backfill_transcripts(); });
  }

  AudioClip synthesize(const std::string& text, const std::optional<fs::path>& ref,
                       double cfg_value, int timesteps) {
    if (trim(text).empty()) throw Error("nothing to speak: text is empty");
    std::string transcript;
    if (ref) transcript = trim(voices::voice_transcript(*ref).value_or(""));
    const bool up = loaded() && ready && !disabled;
    if (!ref || transcript.empty() || !up) {
      if (!transcript.empty() && !disabled && !loaded() && !restarting) _ensure_server_async();
      return fallback_.synthesize(text, ref, cfg_value, timesteps);
    }
    try {
      AudioClip clip = speak(text, _ensure_voice(*ref, transcript));
      sample_rate = clip.sample_rate;
      failures_ = 0;
      // A restarted server has healed only once it has served a line.
      if (restarted_.exchange(false)) report(FAST_MODE_RECOVERED);
      return clip;
    } catch (const std::exception& e) {
      log_event("voxcpm-server", std::string("request failed: ") + e.what());
    }
    if (++failures_ >= FAILURES_BEFORE_GIVING_UP) {
      disabled = true;
      close();
      report(FAST_MODE_GAVE_UP);
    } else {
      _ensure_server_async();
    }
    return fallback_.synthesize(text, ref, cfg_value, timesteps);
  }

  void close() {
    closed_ = true;
    ready = false;
    std::shared_ptr<ChildProcess> process;
    {
      const std::lock_guard lock(state_mutex_);
      process = std::move(process_);
    }
    if (process) process->terminate(timings_.stop_grace);
    _release_job();
  }

 private:
  std::shared_ptr<ChildProcess> current_process() const {
    const std::lock_guard lock(state_mutex_);
    return process_;
  }

  // Through the status callback kept from load(), from whichever thread has news.
  void report(const std::string& text) const {
    StatusFn status;
    {
      const std::lock_guard lock(status_mutex_);
      status = status_;
    }
    if (status) status(text);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_.load()); }

  void _spawn_server() {
    const std::lock_guard spawn_lock(spawn_mutex_);
    if (closed_) return;
    ready = false;
    std::shared_ptr<ChildProcess> old;
    {
      const std::lock_guard lock(state_mutex_);
      old = std::move(process_);
    }
    if (old) old->terminate(timings_.stop_grace);
    _release_job();
    {
      const std::lock_guard lock(state_mutex_);
      registered_.clear();
    }
    const unsigned short port = net::pick_free_loopback_port();
    port_ = port;
    const fs::path folder = voice_folder();
    fs::create_directories(folder);

    ProcessSpec spec;
    spec.program = program_;
    spec.args = {"--model-path",  gguf_.string(),
                 "--model-name",  MODEL_NAME,
                 "--voice-dir",   folder.string(),
                 "--backend",     device.value_or("cpu") == "cpu" ? "cpu" : "auto",
                 "--port",        std::to_string(port),
                 "--disable-auth"};
    spec.env = native_program_env();
    const std::shared_ptr<ChildProcess> process = launcher_.start(spec);
    {
      const std::lock_guard lock(state_mutex_);
      process_ = process;
      job_ = make_kill_on_close_job(process->pid());
    }
    try {
      _wait_ready(*process, port);
    } catch (...) {
      process->terminate(timings_.stop_grace);
      {
        const std::lock_guard lock(state_mutex_);
        if (process_ == process) process_.reset();
      }
      _release_job();
      throw;
    }
    ready = true;
    if (closed_) close();  // a close() that came while this start ran wins
  }

  void _wait_ready(ChildProcess& process, unsigned short port) const {
    const auto deadline = Clock::now() + timings_.ready_timeout;
    while (Clock::now() < deadline) {
      if (closed_) throw Error("voxcpm-server closed during startup");
      if (!process.running()) throw Error("voxcpm-server exited during startup");
      if (net::loopback_port_accepts(port, timings_.connect_timeout)) return;
      std::this_thread::sleep_for(timings_.ready_poll);
    }
    throw Error("voxcpm-server did not become ready in time");
  }

  void _release_job() {
    std::unique_ptr<KillOnCloseJob> job;
    {
      const std::lock_guard lock(state_mutex_);
      job = std::move(job_);
    }
    job.reset();  // outside the lock: closing the handle may end the process
  }

  void _ensure_server_async() {
    if (restarting.exchange(true)) return;
    start_daemon("lirra-server-restart", [self = shared_from_this()] {
      try {
        self->_spawn_server();
        if (self->loaded() && self->ready) self->restarted_ = true;
      } catch (const std::exception& e) {
        log_event("voxcpm-server", std::string("restart failed: ") + e.what());
      }
      self->restarting = false;
    });
  }

  std::string _ensure_voice(const fs::path& ref, const std::string& stored_transcript) {
    const auto clip = read_file(ref);
    if (!clip) throw Error("cannot read the voice clip " + ref.filename().string());
    // A transcript the user corrected is a new registration: the server keeps a voice as it was
    // posted, and would go on speaking the wrong words.
    const std::optional<std::string> edited = voices::edited_transcript(ref);
    const std::string transcript = edited.value_or(stored_transcript);
    const std::string id = voice_id_for(*clip, edited);
    {
      const std::lock_guard lock(state_mutex_);
      if (registered_.count(id)) return id;
    }
    std::error_code ec;
    if (!fs::exists(voice_folder() / id, ec)) {
      const std::string boundary = BOUNDARY_PREFIX + id;
      net::HttpRequest request;
      request.method = "POST";
      request.url = base_url() + "/v1/voices";
      request.headers.set("Content-Type", net::multipart_content_type(boundary));
      request.body = net::build_multipart(boundary, {{"id", std::nullopt, "", id},
                                                     {"text", std::nullopt, "", transcript},
                                                     {"audio", "ref.wav", "audio/wav", *clip}});
      request.connect_timeout = connect_cap(timings_.register_timeout);
      request.read_timeout = timings_.register_timeout;
      request.total_timeout = timings_.register_timeout;
      const net::HttpResponse reply = net::http_send(request);
      if (!reply.ok() && reply.status != 409) fail_reply("voice registration", reply);
    }
    const std::lock_guard lock(state_mutex_);
    registered_.insert(id);
    return id;
  }

  AudioClip speak(const std::string& text, const std::string& voice_id) const {
    Json body;
    body["model"] = MODEL_NAME;
    body["input"] = text;
    body["voice"] = voice_id;
    body["response_format"] = "wav";
    net::HttpRequest request;
    request.method = "POST";
    request.url = base_url() + "/v1/audio/speech";
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump();
    request.connect_timeout = connect_cap(timings_.speech_timeout);
    request.read_timeout = timings_.speech_timeout;
    request.total_timeout = timings_.speech_timeout;
    const net::HttpResponse reply = net::http_send(request);
    if (!reply.ok()) fail_reply("speech", reply);
    return _pcm_from_wav_bytes(reply.body);
  }

  void _backfill_transcripts() {
    try {
      if (!asr::available()) return;
      int pending = 0;
      for (const auto& voice : voices::list_voices()) {
        if (voice.transcript.empty()) ++pending;
      }
      if (pending == 0) return;
      report("Preparing " + std::to_string(pending) +
             " cloned voice(s) for fast mode (first time downloads a small speech model)...");
      const int filled = voices::backfill_transcripts();
      report(filled > 0 ? std::to_string(filled) + " cloned voice(s) ready for fast mode."
                        : "Cloned voices stay on standard mode (couldn't transcribe).");
    } catch (const std::exception& e) {
      log_event("voxcpm-server", std::string("transcript backfill failed: ") + e.what());
    }
  }

  const ServerTimings timings_;
  VoxCppEngine fallback_;
  fs::path program_;
  fs::path gguf_;
  mutable std::mutex status_mutex_;
  StatusFn status_;
  std::atomic<bool> closed_{false};
  std::atomic<unsigned short> port_{0};
  int failures_ = 0;                    // only synthesize() touches it, one call at a time
  std::atomic<bool> restarted_{false};  // a background restart is up and has served nothing yet

  std::mutex spawn_mutex_;                    // serializes starts of the server
  mutable std::recursive_mutex state_mutex_;  // guards the fields below
  std::shared_ptr<ChildProcess> process_;
  std::unique_ptr<KillOnCloseJob> job_;
  std::set<std::string> registered_;
  fs::path voice_folder_;

  // Last member: destroyed first, and the server it started (if still running) dies with it.
  ProcessLauncher launcher_{"lirra-server-launch"};
};

VoxServerEngine::VoxServerEngine(EngineTimeouts timeouts, ServerTimings timings)
    : core_(std::make_shared<Core>(timeouts, timings)) {}

VoxServerEngine::~VoxServerEngine() {
  core_->close();
}

bool VoxServerEngine::loaded() const {
  return core_->loaded();
}

std::optional<std::string> VoxServerEngine::device() const {
  return core_->device;
}

int VoxServerEngine::sample_rate() const {
  return core_->sample_rate;
}

void VoxServerEngine::load(const StatusFn& status, const FractionFn& fraction,
                           const std::string& device) {
  core_->load(status, fraction, device);
}

AudioClip VoxServerEngine::synthesize(const std::string& text,
                                      const std::optional<fs::path>& ref_wav_path, double cfg_value,
                                      int timesteps) {
  return core_->synthesize(text, ref_wav_path, cfg_value, timesteps);
}

void VoxServerEngine::close() {
  core_->close();
}

std::optional<int> VoxServerEngine::server_pid() const {
  return core_->server_pid();
}

unsigned short VoxServerEngine::port() const {
  return core_->port();
}

bool VoxServerEngine::ready() const {
  return core_->ready;
}

bool VoxServerEngine::disabled() const {
  return core_->disabled;
}

bool VoxServerEngine::restarting() const {
  return core_->restarting;
}

fs::path VoxServerEngine::voice_folder() const {
  return core_->voice_folder();
}

}  // namespace lirra
