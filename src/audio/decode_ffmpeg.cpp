#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoders.h"
#include "audio/ffmpeg_api.h"
#include "audio/input_file.h"
#include "base/error.h"

namespace lirra::decoders {

namespace {

// Every FFmpeg call goes through the table loaded on first use.
using Ffmpeg = lirra::ffmpeg::Api;

std::string av_error_text(const Ffmpeg& ff, int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  ff.av_strerror(code, buf, sizeof buf);
  return buf;
}

[[noreturn]] void fail(const Ffmpeg& ff, const std::string& what, int code) {
  throw Error("FFmpeg: " + what + " (" + av_error_text(ff, code) + ")");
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
  const Ffmpeg* ff;
  void operator()(AVIOContext* io) const {
    ff->av_freep(&io->buffer);
    ff->avio_context_free(&io);
  }
};
struct FormatDeleter {
  const Ffmpeg* ff;
  void operator()(AVFormatContext* f) const { ff->avformat_close_input(&f); }
};
struct CodecDeleter {
  const Ffmpeg* ff;
  void operator()(AVCodecContext* c) const { ff->avcodec_free_context(&c); }
};
struct PacketDeleter {
  const Ffmpeg* ff;
  void operator()(AVPacket* p) const { ff->av_packet_free(&p); }
};
struct FrameDeleter {
  const Ffmpeg* ff;
  void operator()(AVFrame* f) const { ff->av_frame_free(&f); }
};
struct SwrDeleter {
  const Ffmpeg* ff;
  void operator()(SwrContext* s) const { ff->swr_free(&s); }
};

using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;
using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

IoPtr open_io(const Ffmpeg& ff, InputFile& input) {
  constexpr int BUFFER_SIZE = 64 * 1024;
  auto* buffer = static_cast<std::uint8_t*>(ff.av_malloc(BUFFER_SIZE));
  if (buffer == nullptr) throw Error("FFmpeg: out of memory");
  AVIOContext* io =
      ff.avio_alloc_context(buffer, BUFFER_SIZE, 0, &input, io_read, nullptr, io_seek);
  if (io == nullptr) {
    ff.av_free(buffer);
    throw Error("FFmpeg: out of memory");
  }
  return IoPtr(io, IoDeleter{&ff});
}

FormatPtr open_format(const Ffmpeg& ff, AVIOContext* io, const std::string& name_hint) {
  AVFormatContext* raw = ff.avformat_alloc_context();
  if (raw == nullptr) throw Error("FFmpeg: out of memory");
  raw->pb = io;
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = deny_nested_open;
  // The name only steers format probing by its extension; the bytes come from `io`.
  const int r = ff.avformat_open_input(&raw, name_hint.c_str(), nullptr, nullptr);
  if (r < 0) fail(ff, "unrecognised format", r);  // avformat_open_input freed the context
  FormatPtr format(raw, FormatDeleter{&ff});
  const int info = ff.avformat_find_stream_info(format.get(), nullptr);
  if (info < 0) fail(ff, "no stream information", info);
  return format;
}

CodecPtr open_decoder(const Ffmpeg& ff, const AVStream& stream, const AVCodec& codec) {
  CodecPtr ctx(ff.avcodec_alloc_context3(&codec), CodecDeleter{&ff});
  if (!ctx) throw Error("FFmpeg: out of memory");
  int r = ff.avcodec_parameters_to_context(ctx.get(), stream.codecpar);
  if (r < 0) fail(ff, "bad codec parameters", r);
  r = ff.avcodec_open2(ctx.get(), &codec, nullptr);
  if (r < 0) fail(ff, "cannot open decoder", r);
  return ctx;
}

// Turns decoded frames of any sample format and channel count into mono float at one rate:
// the channels of each frame are averaged; a stream whose rate changes midway is resampled
// to the first rate.
class MonoConverter {
 public:
  explicit MonoConverter(const Ffmpeg& ff) : ff_(ff), swr_(nullptr, SwrDeleter{&ff}) {}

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
    ff_.av_channel_layout_default(&in_layout, channels);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    int r = ff_.swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, out_rate_, &in_layout,
                                    static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    ff_.av_channel_layout_uninit(&in_layout);
    std::unique_ptr<SwrContext, SwrDeleter> swr(raw, SwrDeleter{&ff_});
    if (r < 0) fail(ff_, "cannot convert samples", r);
    const std::vector<double> average(static_cast<std::size_t>(channels), 1.0 / channels);
    r = ff_.swr_set_matrix(swr.get(), average.data(), channels);
    if (r < 0) fail(ff_, "cannot mix channels", r);
    r = ff_.swr_init(swr.get());
    if (r < 0) fail(ff_, "cannot convert samples", r);
    swr_ = std::move(swr);
    in_format_ = format;
    in_rate_ = rate;
    in_channels_ = channels;
  }

  void convert(std::uint8_t* const* in, int count, std::vector<float>& out) {
    const int room = ff_.swr_get_out_samples(swr_.get(), count);
    if (room <= 0) return;
    const std::size_t at = out.size();
    if (at + static_cast<std::size_t>(room) > MAX_SAMPLES) throw Error("FFmpeg: audio too long");
    out.resize(at + static_cast<std::size_t>(room));
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
    const int got =
        ff_.swr_convert(swr_.get(), &dst, room, const_cast<const std::uint8_t**>(in), count);
    out.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
  }

  const Ffmpeg& ff_;
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  int out_rate_ = 0;
  int in_format_ = -1;
  int in_rate_ = 0;
  int in_channels_ = 0;
};

// Sends one packet (nullptr flushes) and converts every frame it yields. A damaged packet is
// skipped, as players do.
void decode_packet(const Ffmpeg& ff, AVCodecContext& codec, const AVPacket* packet, AVFrame& frame,
                   MonoConverter& converter, std::vector<float>& out) {
  if (ff.avcodec_send_packet(&codec, packet) < 0) return;
  for (;;) {
    const int r = ff.avcodec_receive_frame(&codec, &frame);
    if (r < 0) return;  // EAGAIN: needs more input; EOF: drained; else a damaged frame
    converter.append(frame, out);
    ff.av_frame_unref(&frame);
  }
}

}  // namespace

AudioClip ffmpeg(const std::filesystem::path& path) {
  InputFile input(path);
  // Loads FFmpeg on the first file that gets this far; fails like any decoder when it is missing.
  const Ffmpeg& ff = lirra::ffmpeg::api();
  const IoPtr io = open_io(ff, input);
  const FormatPtr format = open_format(ff, io.get(), path.filename().string());

  const AVCodec* codec = nullptr;
  const int index = ff.av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (index < 0 || codec == nullptr) {
    fail(ff, "no audio stream", index < 0 ? index : AVERROR(EINVAL));
  }
  const CodecPtr decoder = open_decoder(ff, *format->streams[index], *codec);

  const std::unique_ptr<AVPacket, PacketDeleter> packet(ff.av_packet_alloc(), PacketDeleter{&ff});
  const std::unique_ptr<AVFrame, FrameDeleter> frame(ff.av_frame_alloc(), FrameDeleter{&ff});
  if (!packet || !frame) throw Error("FFmpeg: out of memory");

  MonoConverter converter(ff);
  std::vector<float> samples;
  // A read error midway ends the stream like its end does: what was decoded is kept.
  while (ff.av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      decode_packet(ff, *decoder, packet.get(), *frame, converter, samples);
    }
    ff.av_packet_unref(packet.get());
  }
  decode_packet(ff, *decoder, nullptr, *frame, converter, samples);
  converter.flush(samples);
  if (samples.empty()) throw Error("FFmpeg: no audio decoded");
  return AudioClip{std::move(samples), converter.out_rate()};
}

}  // namespace lirra::decoders
