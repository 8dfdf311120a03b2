// The in-process output through Qt Multimedia: one thread with an event loop owns every
// QAudioSink; callers reach it through queued calls that wait a bounded time. Each clip is pushed
// into its sink from memory by a short timer while it plays; nothing runs while nothing plays
// except a once-a-second look at the device list (some Qt versions do not signal a removal).

#include "audio/output_backend_qt.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <vector>

namespace lirra::sound {

namespace {

constexpr auto CALL_TIMEOUT = std::chrono::seconds(3);
constexpr int FEED_INTERVAL_MS = 10;
constexpr int BUFFER_MS = 100;
constexpr int DEVICE_POLL_MS = 1000;

PcmFormat pcm_of(const QAudioFormat& format) {
  PcmFormat pcm;
  pcm.rate = format.sampleRate();
  pcm.channels = format.channelCount();
  switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
      pcm.type = SampleType::U8;
      break;
    case QAudioFormat::Int16:
      pcm.type = SampleType::S16;
      break;
    case QAudioFormat::Int32:
      pcm.type = SampleType::S32;
      break;
    default:
      pcm.type = SampleType::F32;
      break;
  }
  return pcm;
}

// Mono float at the clip's rate when the device takes it, else the device's own format.
QAudioFormat format_for(const QAudioDevice& device, int rate) {
  QAudioFormat format;
  format.setSampleRate(rate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Float);
  return device.isFormatSupported(format) ? format : device.preferredFormat();
}

std::vector<OutputDevice> list_devices() {
  std::vector<OutputDevice> list;
  for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
    OutputDevice entry{device.id().toStdString(), device.description().toStdString(),
                       device.isDefault()};
    // Some Qt versions keep a stale copy of each device after the sound server restarts.
    const bool seen = std::any_of(list.begin(), list.end(),
                                  [&](const OutputDevice& d) { return d.id == entry.id; });
    if (!seen) list.push_back(std::move(entry));
  }
  return list;
}

QAudioDevice find_device(const std::string& id) {
  if (id.empty()) return QMediaDevices::defaultAudioOutput();
  for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
    if (device.id().toStdString() == id) return device;
  }
  return {};
}

// Runs `fn` on `target`'s thread and waits for it a bounded time; false when it did not run in
// time (it may still run later, so it must own everything it touches).
template <class Fn>
bool run_on(QObject* target, Fn fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  QMetaObject::invokeMethod(
      target,
      [fn = std::move(fn), done]() mutable {
        fn();
        done->set_value();
      },
      Qt::QueuedConnection);
  return finished.wait_for(CALL_TIMEOUT) == std::future_status::ready;
}

// One clip in one QAudioSink; lives on the audio thread.
class SinkStream {
 public:
  SinkStream(std::shared_ptr<ClipFeed> feed, std::string device, StreamEvents events)
      : feed_(std::move(feed)), device_(std::move(device)), events_(std::move(events)) {}

  bool open(const QAudioDevice& device, std::string& error) {
    if (device.isNull()) {
      error = device_.empty() ? "no default output device" : "no output device " + device_;
      return false;
    }
    const QAudioFormat format = format_for(device, feed_->rate());
    feed_->set_format(pcm_of(format));
    sink_ = std::make_unique<QAudioSink>(device, format);
    sink_->setBufferSize(format.bytesForDuration(BUFFER_MS * 1000));
    QObject::connect(sink_.get(), &QAudioSink::stateChanged, sink_.get(),
                     [this](QAudio::State state) { state_changed(state); });
    io_ = sink_->start();
    if (!io_ || sink_->error() != QAudio::NoError) {
      error = "the device refused the stream";
      sink_.reset();
      return false;
    }
    push();
    timer_ = std::make_unique<QTimer>();
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { push(); });
    timer_->start(FEED_INTERVAL_MS);
    return true;
  }

  // The device list changed: a clip whose device went away goes on on the default.
  void devices_now(const std::vector<OutputDevice>& list) {
    if (device_.empty() || moved_ || done_) return;
    const bool present = std::any_of(list.begin(), list.end(),
                                     [&](const OutputDevice& d) { return d.id == device_; });
    if (present) return;
    moved_ = true;
    if (events_.device_lost) events_.device_lost(device_);
    timer_.reset();
    sink_.reset();
    std::string error;
    if (!open(QMediaDevices::defaultAudioOutput(), error)) fail(error);
  }

 private:
  void push() {
    if (!sink_ || done_) return;
    const qsizetype free = sink_->bytesFree();
    if (free > 0 && !feed_->at_end()) {
      buffer_.resize(static_cast<size_t>(free));
      const size_t n = feed_->read(buffer_);
      if (n > 0 &&
          io_->write(reinterpret_cast<const char*>(buffer_.data()), static_cast<qint64>(n)) > 0) {
        if (!clock_.isValid()) {
          clock_.start();
          if (events_.first_write) events_.first_write();
        }
      }
    }
    // Everything written: done once the buffer's worth after the clip's length has passed.
    if (feed_->at_end() && clock_.isValid() &&
        clock_.elapsed() >= static_cast<qint64>(feed_->duration_s() * 1000) + BUFFER_MS) {
      done_ = true;
      timer_->stop();
      sink_->stop();
      if (events_.finished) events_.finished();
    }
  }

  void state_changed(QAudio::State state) {
    if (done_ || !sink_) return;
    const QAudio::Error error = sink_->error();
    if (state == QAudio::IdleState && error == QAudio::UnderrunError && !feed_->at_end()) {
      if (events_.underrun) events_.underrun();
    } else if (state == QAudio::StoppedState && error != QAudio::NoError) {
      fail(error == QAudio::FatalError ? "the sound server went away" : "the device stopped");
    }
  }

  void fail(const std::string& reason) {
    done_ = true;
    if (timer_) timer_->stop();
    if (events_.failed) events_.failed(reason);
  }

  const std::shared_ptr<ClipFeed> feed_;
  const std::string device_;
  const StreamEvents events_;
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* io_ = nullptr;  // owned by the sink
  std::unique_ptr<QTimer> timer_;
  std::vector<std::byte> buffer_;
  QElapsedTimer clock_;  // since the first write
  bool moved_ = false;
  bool done_ = false;
};

class QtBackend;

// What start() hands back: deleting it deletes the stream on the audio thread.
class StreamHandle final : public OutputStream {
 public:
  StreamHandle(QtBackend& backend, SinkStream* stream) : backend_(backend), stream_(stream) {}
  ~StreamHandle() override;

 private:
  QtBackend& backend_;
  SinkStream* stream_;
};

class QtBackend final : public OutputBackend {
 public:
  ~QtBackend() override { close(); }

  void close() override {
    const std::lock_guard one_at_a_time(connect_mutex_);
    if (!thread_) return;
    run_on(context_, [this] {
      for (SinkStream* stream : streams_) delete stream;
      streams_.clear();
      delete context_;
    });
    thread_->quit();
    // A thread stuck in the audio system is left to the process's end rather than destroyed
    // while it runs.
    if (!thread_->wait(static_cast<unsigned long>(CALL_TIMEOUT.count() * 1000))) {
      (void)thread_.release();
    }
    thread_.reset();
    connected_ = false;
  }

  bool connect(std::string& error) override {
    const std::lock_guard one_at_a_time(connect_mutex_);
    if (connected_) return true;
    if (!QCoreApplication::instance()) {
      error = "no Qt application object in this program";
      return false;
    }
    if (!thread_) {
      thread_ = std::make_unique<QThread>();
      thread_->setObjectName(QStringLiteral("lirra-audio"));
      thread_->start();
      context_ = new QObject();
      context_->moveToThread(thread_.get());
    }
    const bool answered = run_on(context_, [this] {
      watcher_ = new QMediaDevices(context_);
      QObject::connect(watcher_, &QMediaDevices::audioOutputsChanged, context_,
                       [this] { refresh(); });
      auto* poll = new QTimer(context_);
      QObject::connect(poll, &QTimer::timeout, context_, [this] { refresh(); });
      poll->start(DEVICE_POLL_MS);
      refresh();
    });
    if (!answered) {
      error = "the audio system did not answer";
      return false;
    }
    connected_ = true;
    return true;
  }

  bool connected() const override { return connected_; }

  std::vector<OutputDevice> devices() const override {
    const std::lock_guard lock(mutex_);
    return devices_;
  }

  void set_devices_changed(std::function<void()> changed) override {
    changed_ = std::move(changed);
  }

  std::unique_ptr<OutputStream> start(std::shared_ptr<ClipFeed> feed, const std::string& device_id,
                                      StreamEvents events, std::string& error) override {
    if (!connect(error)) return nullptr;
    struct Started {
      std::mutex mutex;
      SinkStream* stream = nullptr;
      std::string error;
      bool abandoned = false;
    };
    auto started = std::make_shared<Started>();
    const bool answered = run_on(context_, [this, started, feed, device_id, events] {
      auto stream = std::make_unique<SinkStream>(feed, device_id, events);
      std::string why;
      const bool open = stream->open(find_device(device_id), why);
      const std::lock_guard lock(started->mutex);
      if (!open || started->abandoned) {
        started->error = open ? "" : why;
        return;
      }
      started->stream = stream.release();
      streams_.insert(started->stream);
    });
    const std::lock_guard lock(started->mutex);
    if (!answered) {
      started->abandoned = true;
      error = "the audio system did not answer";
      return nullptr;
    }
    if (!started->stream) {
      error = started->error;
      return nullptr;
    }
    return std::make_unique<StreamHandle>(*this, started->stream);
  }

  void remove(SinkStream* stream) {
    run_on(context_, [this, stream] {
      if (streams_.erase(stream) > 0) delete stream;
    });
  }

 private:
  // Audio thread.
  void refresh() {
    std::vector<OutputDevice> now = list_devices();
    {
      const std::lock_guard lock(mutex_);
      if (now == devices_) return;
      devices_ = now;
    }
    for (SinkStream* stream : streams_) stream->devices_now(now);
    if (changed_) changed_();
  }

  std::mutex connect_mutex_;
  std::unique_ptr<QThread> thread_;
  QObject* context_ = nullptr;  // lives on thread_; parent of the watcher and the poll timer
  QMediaDevices* watcher_ = nullptr;
  std::set<SinkStream*> streams_;  // audio thread only
  std::atomic<bool> connected_{false};
  std::function<void()> changed_;
  mutable std::mutex mutex_;
  std::vector<OutputDevice> devices_;
};

StreamHandle::~StreamHandle() {
  backend_.remove(stream_);
}

}  // namespace

std::unique_ptr<OutputBackend> make_qt_backend() {
  return std::make_unique<QtBackend>();
}

}  // namespace lirra::sound
