// The in-process output on Linux: libpulse's asynchronous API, which PulseAudio and PipeWire (its
// PulseAudio service) both speak. The server pulls each clip through the write callback on
// libpulse's own thread, so nothing polls and no event loop is needed in the program.
//
// Chosen here over Qt Multimedia's QAudioSink (output_backend_qt.cpp, which Windows and macOS
// use): both start a clip within the latency goal (bench/audio_output_bench), but Qt 6.4's
// PulseAudio layer never reports a device that goes away nor a stream the server killed, can wait
// for ever on a server that stops answering, needs an event loop that lirra-cli lacks, and would
// load 22 more libraries at every start; libpulse is opened on first use.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "audio/output_backend.h"
#include "audio/pulse_api.h"
#include "base/error.h"

namespace lirra::sound {

namespace {

using pulse::api;
using namespace std::chrono_literals;

// A server that accepts the connection but never answers must not hold a caller for long.
constexpr auto CONNECT_TIMEOUT = 3s;
constexpr auto START_TIMEOUT = 2s;
// The stream's own buffer: deep enough to ride out a busy machine's scheduling delays. A stop
// discards it (the server rewinds the sink), so its depth costs nothing there.
constexpr pa_usec_t BUFFER_USEC = 150'000;

class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    api().pa_threaded_mainloop_lock(loop_);
  }
  ~MainloopLock() { api().pa_threaded_mainloop_unlock(loop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::string context_error(pa_context* context) {
  return api().pa_strerror(api().pa_context_errno(context));
}

void unref(pa_operation* operation) {
  if (operation) api().pa_operation_unref(operation);
}

// One clip on one sink. Everything but the constructor's waiting runs under the mainloop lock.
class PulseStream final : public OutputStream {
 public:
  PulseStream(pa_threaded_mainloop* loop, pa_context* context, std::shared_ptr<ClipFeed> feed,
              std::string device, StreamEvents events)
      : loop_(loop),
        context_(context),
        feed_(std::move(feed)),
        device_(std::move(device)),
        events_(std::move(events)) {}

  ~PulseStream() override {
    const MainloopLock lock(loop_);
    closing_ = true;
    if (sink_check_) {
      api().pa_operation_cancel(sink_check_);
      api().pa_operation_unref(sink_check_);
    }
    close(stream_);
  }

  // Mainloop lock held. Connects to the sink (nullptr: the default).
  bool open(const char* sink, std::string& error) {
    const PcmFormat& format = feed_->format();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(format.rate), 1};
    stream_ = api().pa_stream_new(context_, "Lirra", &spec, nullptr);
    if (!stream_) {
      error = context_error(context_);
      return false;
    }
    api().pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    api().pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    api().pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);
    api().pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(api().pa_usec_to_bytes(BUFFER_USEC, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    if (api().pa_stream_connect_playback(stream_, sink, &attr, PA_STREAM_NOFLAGS, nullptr,
                                         nullptr) < 0) {
      error = context_error(context_);
      return false;
    }
    return true;
  }

  // No lock held: waits until the server took the stream or refused it.
  bool wait_ready(std::string& error) {
    std::unique_lock lock(mutex_);
    if (!ready_cv_.wait_for(lock, START_TIMEOUT, [this] { return state_known_; })) {
      error = "the sound server did not answer";
      return false;
    }
    if (!ready_) error = refusal_;
    return ready_;
  }

 private:
  static void on_state(pa_stream* stream, void* self) {
    static_cast<PulseStream*>(self)->state_changed(stream);
  }
  static void on_write(pa_stream* stream, size_t bytes, void* self) {
    static_cast<PulseStream*>(self)->fill(stream, bytes);
  }
  static void on_underflow(pa_stream*, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (!me->draining_ && me->events_.underrun) me->events_.underrun();
  }
  static void on_moved(pa_stream* stream, void* self) {
    static_cast<PulseStream*>(self)->moved(stream);
  }
  static void on_drained(pa_stream* stream, int success, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (!success || me->closing_) return;
    me->finished_ = true;
    if (me->events_.finished) me->events_.finished();
    // Release the sink at once instead of holding it open, silent, until the next clip.
    api().pa_stream_disconnect(stream);
  }
  static void on_sink_checked(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (eol == 0 && info) {
      me->sink_present_ = true;
      return;
    }
    if (!me->sink_present_) me->report_lost();
    me->sink_present_ = false;
  }

  static void close(pa_stream* stream) {
    if (!stream) return;
    api().pa_stream_set_state_callback(stream, nullptr, nullptr);
    api().pa_stream_set_write_callback(stream, nullptr, nullptr);
    api().pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    api().pa_stream_set_moved_callback(stream, nullptr, nullptr);
    if (api().pa_stream_get_state(stream) == PA_STREAM_READY ||
        api().pa_stream_get_state(stream) == PA_STREAM_CREATING) {
      api().pa_stream_disconnect(stream);
    }
    api().pa_stream_unref(stream);
  }

  void state_changed(pa_stream* stream) {
    const pa_stream_state_t state = api().pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING || stream != stream_) return;
    const bool first_answer = !answered_;
    answered_ = true;
    if (first_answer) {
      // The caller in open() learns the outcome.
      {
        const std::lock_guard lock(mutex_);
        ready_ = state == PA_STREAM_READY;
        if (!ready_) refusal_ = context_error(context_);
        state_known_ = true;
      }
      ready_cv_.notify_all();
      return;
    }
    if (state != PA_STREAM_FAILED || closing_ || finished_) return;
    // Playing, and the server dropped the stream.
    if (api().pa_context_get_state(context_) != PA_CONTEXT_READY) {
      if (events_.failed) events_.failed("the sound server went away");
      return;
    }
    // The sink went away and nothing took the stream over: go on on the default, once.
    report_lost();
    if (rescued_ || device_.empty()) {
      if (events_.failed) events_.failed(context_error(context_));
      return;
    }
    rescued_ = true;
    close(std::exchange(stream_, nullptr));  // libpulse holds its own reference during the call
    std::string error;
    answered_ = false;
    if (!open(nullptr, error) && events_.failed) events_.failed(error);
  }

  void fill(pa_stream* stream, size_t wanted) {
    while (wanted > 0 && !feed_->at_end()) {
      void* data = nullptr;
      size_t size = wanted;
      if (api().pa_stream_begin_write(stream, &data, &size) < 0 || size == 0) break;
      const size_t n = feed_->read({static_cast<std::byte*>(data), size});
      if (n == 0) {
        api().pa_stream_cancel_write(stream);
        break;
      }
      api().pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE);
      wanted -= std::min(wanted, n);
      if (!wrote_) {
        wrote_ = true;
        if (events_.first_write) events_.first_write();
      }
    }
    if (feed_->at_end() && !draining_) {
      draining_ = true;
      // A clip shorter than the pre-buffer would otherwise wait for data that never comes.
      unref(api().pa_stream_trigger(stream, nullptr, nullptr));
      unref(api().pa_stream_drain(stream, &PulseStream::on_drained, this));
    }
  }

  // The server moved the stream: it does so when its sink goes away (or the user moves it).
  void moved(pa_stream*) {
    if (device_.empty() || lost_reported_) return;
    sink_present_ = false;
    if (sink_check_) {
      api().pa_operation_cancel(sink_check_);
      api().pa_operation_unref(sink_check_);
    }
    sink_check_ = api().pa_context_get_sink_info_by_name(context_, device_.c_str(),
                                                         &PulseStream::on_sink_checked, this);
  }

  void report_lost() {
    if (device_.empty() || lost_reported_) return;
    lost_reported_ = true;
    if (events_.device_lost) events_.device_lost(device_);
  }

  pa_threaded_mainloop* const loop_;
  pa_context* const context_;
  const std::shared_ptr<ClipFeed> feed_;
  const std::string device_;
  const StreamEvents events_;
  pa_stream* stream_ = nullptr;
  pa_operation* sink_check_ = nullptr;  // "is the sink still there?" after a move

  // Mainloop thread only (or under the mainloop lock).
  bool answered_ = false;
  bool wrote_ = false;
  bool draining_ = false;
  bool finished_ = false;
  bool closing_ = false;
  bool rescued_ = false;
  bool lost_reported_ = false;
  bool sink_present_ = false;

  // The first answer, for wait_ready.
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool state_known_ = false;
  bool ready_ = false;
  std::string refusal_;
};

class PulseBackend final : public OutputBackend {
 public:
  ~PulseBackend() override { close(); }

  void close() override {
    const std::lock_guard one_at_a_time(connect_mutex_);
    if (!loop_) return;
    {
      const MainloopLock lock(loop_);
      drop_context();
    }
    api().pa_threaded_mainloop_stop(loop_);
    api().pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  bool connect(std::string& error) override {
    const std::lock_guard one_at_a_time(connect_mutex_);
    if (connected()) return true;
    try {
      api();
    } catch (const Error& e) {
      error = e.what();
      return false;
    }
    if (!loop_ && !start_mainloop(error)) return false;
    {
      const MainloopLock lock(loop_);
      drop_context();
      {
        const std::lock_guard state_lock(mutex_);
        state_ = PA_CONTEXT_UNCONNECTED;
        listed_ = 0;
      }
      context_ = api().pa_context_new(api().pa_threaded_mainloop_get_api(loop_), "Lirra");
      if (!context_) {
        error = "cannot make a sound server context";
        return false;
      }
      api().pa_context_set_state_callback(context_, &PulseBackend::on_context_state, this);
      // Lirra never starts a sound server of its own: without one it uses the external player.
      if (api().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = context_error(context_);
        drop_context();
        return false;
      }
    }
    std::unique_lock lock(mutex_);
    const bool answered = cv_.wait_for(lock, CONNECT_TIMEOUT, [this] {
      return state_ == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state_);
    });
    if (state_ != PA_CONTEXT_READY) {
      lock.unlock();
      const MainloopLock loop_lock(loop_);
      error = answered ? context_error(context_) : "the sound server did not answer";
      drop_context();
      return false;
    }
    lock.unlock();
    list_devices();
    // The list normally arrives within a round trip; a slow one fills in later.
    lock.lock();
    cv_.wait_for(lock, CONNECT_TIMEOUT, [this] { return listed_ == 2; });
    return true;
  }

  bool connected() const override {
    const std::lock_guard lock(mutex_);
    return state_ == PA_CONTEXT_READY;
  }

  std::vector<OutputDevice> devices() const override {
    const std::lock_guard lock(mutex_);
    std::vector<OutputDevice> list;
    for (const auto& [index, device] : sinks_) {
      list.push_back(device);
      list.back().is_default = device.id == default_sink_;
    }
    return list;
  }

  void set_devices_changed(std::function<void()> changed) override {
    changed_ = std::move(changed);
  }

  std::unique_ptr<OutputStream> start(std::shared_ptr<ClipFeed> feed, const std::string& device_id,
                                      StreamEvents events, std::string& error) override {
    if (!connect(error)) return nullptr;
    // The server converts and resamples; a rate it cannot take is brought to 48 kHz here.
    PcmFormat format;
    format.type = SampleType::F32;
    format.channels = 1;
    format.rate = feed->rate() <= static_cast<int>(PA_RATE_MAX) ? feed->rate() : 48000;
    feed->set_format(format);
    std::unique_ptr<PulseStream> stream;
    {
      const MainloopLock lock(loop_);
      stream = std::make_unique<PulseStream>(loop_, context_, std::move(feed), device_id,
                                             std::move(events));
      if (!stream->open(device_id.empty() ? nullptr : device_id.c_str(), error)) return nullptr;
    }
    if (!stream->wait_ready(error)) return nullptr;
    return stream;
  }

 private:
  bool start_mainloop(std::string& error) {
    loop_ = api().pa_threaded_mainloop_new();
    if (!loop_) {
      error = "cannot make the sound server thread";
      return false;
    }
    api().pa_threaded_mainloop_set_name(loop_, "lirra-pulse");
    if (api().pa_threaded_mainloop_start(loop_) < 0) {
      api().pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
      error = "cannot start the sound server thread";
      return false;
    }
    return true;
  }

  // Mainloop lock held.
  void drop_context() {
    if (!context_) return;
    api().pa_context_set_state_callback(context_, nullptr, nullptr);
    api().pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    api().pa_context_disconnect(context_);
    api().pa_context_unref(context_);
    context_ = nullptr;
    const std::lock_guard lock(mutex_);
    sinks_.clear();
    state_ = PA_CONTEXT_UNCONNECTED;
  }

  void list_devices() {
    const MainloopLock lock(loop_);
    if (!context_) return;
    api().pa_context_set_subscribe_callback(context_, &PulseBackend::on_event, this);
    unref(api().pa_context_subscribe(context_,
                                     static_cast<pa_subscription_mask_t>(
                                         PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                                     nullptr, nullptr));
    unref(api().pa_context_get_server_info(context_, &PulseBackend::on_server_info, this));
    unref(api().pa_context_get_sink_info_list(context_, &PulseBackend::on_sink_info, this));
  }

  void notify_changed() const {
    if (changed_) changed_();
  }

  static void on_context_state(pa_context* context, void* self) {
    auto* me = static_cast<PulseBackend*>(self);
    const pa_context_state_t state = api().pa_context_get_state(context);
    bool lost = false;
    {
      const std::lock_guard lock(me->mutex_);
      lost = me->state_ == PA_CONTEXT_READY && state != PA_CONTEXT_READY;
      me->state_ = state;
      if (lost) me->sinks_.clear();
    }
    me->cv_.notify_all();
    if (lost) me->notify_changed();
  }

  static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                       void* self) {
    auto* me = static_cast<PulseBackend*>(self);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      unref(api().pa_context_get_server_info(context, &PulseBackend::on_server_info, self));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      {
        const std::lock_guard lock(me->mutex_);
        me->sinks_.erase(index);
      }
      me->notify_changed();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      unref(api().pa_context_get_sink_info_by_index(context, index, &PulseBackend::on_sink_info,
                                                    self));
    }
  }

  static void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* me = static_cast<PulseBackend*>(self);
    if (eol == 0 && info) {
      const std::lock_guard lock(me->mutex_);
      me->sinks_[info->index] =
          OutputDevice{info->name, info->description ? info->description : info->name, false};
      return;
    }
    {
      const std::lock_guard lock(me->mutex_);
      if (me->listed_ < 2) ++me->listed_;
    }
    me->cv_.notify_all();
    me->notify_changed();
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* self) {
    auto* me = static_cast<PulseBackend*>(self);
    {
      const std::lock_guard lock(me->mutex_);
      me->default_sink_ = info && info->default_sink_name ? info->default_sink_name : "";
      if (me->listed_ < 2) ++me->listed_;
    }
    me->cv_.notify_all();
    me->notify_changed();
  }

  std::mutex connect_mutex_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;  // under the mainloop lock
  std::function<void()> changed_;

  mutable std::mutex mutex_;  // what the mainloop thread reports; never held into libpulse
  std::condition_variable cv_;
  pa_context_state_t state_ = PA_CONTEXT_UNCONNECTED;
  int listed_ = 0;  // answers of the first listing: server info and the sink list
  std::map<uint32_t, OutputDevice> sinks_;
  std::string default_sink_;
};

}  // namespace

std::unique_ptr<OutputBackend> make_system_backend() {
  return std::make_unique<PulseBackend>();
}

}  // namespace lirra::sound
