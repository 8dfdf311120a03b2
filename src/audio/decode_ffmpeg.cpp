extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/decoders.h"
#include "audio/input_file.h"
#include "base/error.h"

namespace lirra::decoders {

namespace {

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

[[noreturn]] void fail(const std::string& what, int code) {
  throw Error("FFmpeg: " + what + " (" + av_error_text(code) + ")");
}

// FFmpeg reports every damaged frame on stderr; the chain's own message is what users see.
void quiet_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// --- Reading through our own file, never through FFmpeg's protocols --------------------------

int io_read(void* opaque, std::uint8_t* buf, int size) {
  const auto n = static_cast<InputFile*>(opaque)->read(buf, size);
  return n > 0 ? static_cast<int>(n) : AVERROR_EOF;
}

std::int64_t io_seek(void* opaque, std::int64_t offset, int whence) {
  InputFile& f = *static_cast<InputFile*>(opaque);
  if (whence & AVSEEK_SIZE) return f.size();
  std::int64_t target = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      target += f.tell();
      break;
    case SEEK_END:
      target += f.size();
      break;
    default:
      return AVERROR(EINVAL);
  }
  return f.seek(target) ? target : AVERROR(EINVAL);
}

// A playlist or reference inside a media file must not make FFmpeg open other files or URLs.
int deny_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;
using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

IoPtr open_io(InputFile& input) {
  constexpr int BUFFER_SIZE = 64 * 1024;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(BUFFER_SIZE));
  if (buffer == nullptr) throw Error("FFmpeg: out of memory");
  AVIOContext* io = avio_alloc_context(buffer, BUFFER_SIZE, 0, &input, io_read, nullptr, io_seek);
  if (io == nullptr) {
    av_free(buffer);
    throw Error("FFmpeg: out of memory");
  }
  return IoPtr(io);
}

FormatPtr open_format(AVIOContext* io, const std::string& name_hint) {
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) throw Error("FFmpeg: out of memory");
  raw->pb = io;
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = deny_nested_open;
  // The name only steers format probing by its extension; the bytes come from `io`.
  const int r = avformat_open_input(&raw, name_hint.c_str(), nullptr, nullptr);
  if (r < 0) fail("unrecognised format", r);  // avformat_open_input freed the context
  FormatPtr format(raw);
  const int info = avformat_find_stream_info(format.get(), nullptr);
  if (info < 0) fail("no stream information", info);
  return format;
}

CodecPtr open_decoder(const AVStream& stream, const AVCodec& codec) {
  CodecPtr ctx(avcodec_alloc_context3(&codec));
  if (!ctx) throw Error("FFmpeg: out of memory");
  int r = avcodec_parameters_to_context(ctx.get(), stream.codecpar);
  if (r < 0) fail("bad codec parameters", r);
  r = avcodec_open2(ctx.get(), &codec, nullptr);
  if (r < 0) fail("cannot open decoder", r);
  return ctx;
}

// Turns decoded frames of any sample format and channel count into mono float at one rate:
// the channels of each frame are averaged; a stream whose rate changes midway is resampled
// to the first rate.
class MonoConverter {
 public:
  void append(const AVFrame& frame, std::vector<float>& out) {
    const int channels = frame.ch_layout.nb_channels;
    if (frame.nb_samples <= 0 || channels <= 0 || frame.sample_rate <= 0) return;
    if (out_rate_ == 0) out_rate_ = frame.sample_rate;
    if (!swr_ || frame.format != in_format_ || frame.sample_rate != in_rate_ ||
        channels != in_channels_) {
      flush(out);
      configure(frame.format, frame.sample_rate, channels);
    }
    convert(frame.extended_data, frame.nb_samples, out);
  }

  void flush(std::vector<float>& out) {
    if (swr_) convert(nullptr, 0, out);
  }

  int out_rate() const { return out_rate_; }

 private:
  void configure(int format, int rate, int channels) {
    swr_.reset();
    AVChannelLayout in_layout{};
    av_channel_layout_default(&in_layout, channels);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    int r = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, out_rate_, &in_layout,
                                static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    std::unique_ptr<SwrContext, SwrDeleter> swr(raw);
    if (r < 0) fail("cannot convert samples", r);
    const std::vector<double> average(static_cast<std::size_t>(channels), 1.0 / channels);
    r = swr_set_matrix(swr.get(), average.data(), channels);
    if (r < 0) fail("cannot mix channels", r);
    r = swr_init(swr.get());
    if (r < 0) fail("cannot convert samples", r);
    swr_ = std::move(swr);
    in_format_ = format;
    in_rate_ = rate;
    in_channels_ = channels;
  }

  void convert(std::uint8_t* const* in, int count, std::vector<float>& out) {
    const int room = swr_get_out_samples(swr_.get(), count);
    if (room <= 0) return;
    const std::size_t at = out.size();
    if (at + static_cast<std::size_t>(room) > MAX_SAMPLES) throw Error("FFmpeg: audio too long");
    out.resize(at + static_cast<std::size_t>(room));
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
    const int got =
        swr_convert(swr_.get(), &dst, room, const_cast<const std::uint8_t**>(in), count);
    out.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
  }

  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  int out_rate_ = 0;
  int in_format_ = -1;
  int in_rate_ = 0;
  int in_channels_ = 0;
};

// Sends one packet (nullptr flushes) and converts every frame it yields. A damaged packet is
// skipped, as players do.
void decode_packet(AVCodecContext& codec, const AVPacket* packet, AVFrame& frame,
                   MonoConverter& converter, std::vector<float>& out) {
  if (avcodec_send_packet(&codec, packet) < 0) return;
  for (;;) {
    const int r = avcodec_receive_frame(&codec, &frame);
    if (r < 0) return;  // EAGAIN: needs more input; EOF: drained; else a damaged frame
    converter.append(frame, out);
    av_frame_unref(&frame);
  }
}

}  // namespace

AudioClip ffmpeg(const std::filesystem::path& path) {
  quiet_ffmpeg_log();
  InputFile input(path);
  const IoPtr io = open_io(input);
  const FormatPtr format = open_format(io.get(), path.filename().string());

  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (index < 0 || codec == nullptr) fail("no audio stream", index < 0 ? index : AVERROR(EINVAL));
  const CodecPtr decoder = open_decoder(*format->streams[index], *codec);

  const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) throw Error("FFmpeg: out of memory");

  MonoConverter converter;
  std::vector<float> samples;
  // A read error midway ends the stream like its end does: what was decoded is kept.
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      decode_packet(*decoder, packet.get(), *frame, converter, samples);
    }
    av_packet_unref(packet.get());
  }
  decode_packet(*decoder, nullptr, *frame, converter, samples);
  converter.flush(samples);
  if (samples.empty()) throw Error("FFmpeg: no audio decoded");
  return AudioClip{std::move(samples), converter.out_rate()};
}

}  // namespace lirra::decoders
